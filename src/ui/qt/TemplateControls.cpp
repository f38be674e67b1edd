// Qt controls made from a template: one adapter per control kind.
#include "ui/qt/TemplateControls.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "res/Resource.h"
#include "ui/qt/QtDialogWindow.h"
#include "ui/qt/QtSupport.h"

namespace tolvane {

using res::ControlKind;

namespace qtui {

namespace {

// The text of a picture button: kept, not shown.
constexpr char kHiddenText[] = "hiddenText";

// Centering is tested before right alignment, so a style with both bits set is centered, and a
// style with neither is left-aligned.
Qt::Alignment HorizontalAlignment(std::uint32_t style) {
    if ((style & res::kCenter) != 0) {
        return Qt::AlignHCenter;
    }
    if ((style & res::kRight) != 0) {
        return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

// A push button whose style has the bitmap bit shows a picture, and its template text is moved out
// of sight.
bool IsPictureButton(const res::ControlTemplate& tpl) {
    return (tpl.style & res::kBitmap) != 0;
}

// A single-line edit that starts with the template text; its text is read and set directly.
class EditKind final : public ControlKindAdapter {
  public:
    QWidget* Create(const res::ControlTemplate& tpl, const ControlSite& site) const override {
        auto* edit = new QLineEdit(QString::fromUtf8(tpl.text), site.parent);
        edit->setGeometry(site.rect);
        return edit;
    }
    void SetText(const res::ControlTemplate&, QWidget* control,
                 const QString& text) const override {
        static_cast<QLineEdit*>(control)->setText(text);
    }
    QString Text(const res::ControlTemplate&, const QWidget* control) const override {
        return static_cast<const QLineEdit*>(control)->text();
    }
};

class PushButtonKind final : public ControlKindAdapter {
  public:
    QWidget* Create(const res::ControlTemplate& tpl, const ControlSite& site) const override {
        auto* button = new QPushButton(site.parent);
        // Without this, Qt would make whichever button has focus in a dialog the one that Enter
        // presses.
        button->setAutoDefault(false);
        button->setStyle(ButtonStyle());
        if (IsPictureButton(tpl)) {
            // The text goes into a property, so GetItemText still returns it while the face holds
            // only a 48-pixel icon.
            button->setProperty(kHiddenText, QString::fromUtf8(tpl.text));
            button->setIconSize(QSize(48, 48));
        } else {
            button->setText(QString::fromUtf8(tpl.text));
        }
        // Each click is reported as BN_CLICKED through site.notify, which CreateControls binds to
        // this control's id. With site.parent as the context, the connection ends with the dialog.
        QObject::connect(button, &QPushButton::clicked, site.parent,
                         [notify = site.notify] { notify(res::BN_CLICKED); });
        button->setGeometry(site.rect);
        return button;
    }
    void SetText(const res::ControlTemplate& tpl, QWidget* control,
                 const QString& text) const override {
        // The same picture test as in Create, so the text set here is the one Text reads back for
        // either kind of button.
        if (IsPictureButton(tpl)) {
            control->setProperty(kHiddenText, text);
        } else {
            static_cast<QPushButton*>(control)->setText(text);
        }
    }
    QString Text(const res::ControlTemplate& tpl, const QWidget* control) const override {
        if (IsPictureButton(tpl)) {
            return control->property(kHiddenText).toString();
        }
        return static_cast<const QPushButton*>(control)->text();
    }
};

// With the sunken bit, the label is a sunken panel whose line is 2 pixels wide when the border bit
// is also set, with its text centred vertically. Without it, the label is top-aligned and gets a
// plain box only with the border bit.
class StaticKind final : public ControlKindAdapter {
  public:
    QWidget* Create(const res::ControlTemplate& tpl, const ControlSite& site) const override {
        auto* label = new QLabel(site.parent);
        label->setTextFormat(Qt::PlainText);
        label->setText(QString::fromUtf8(tpl.text));
        label->setIndent(0);
        if ((tpl.style & res::kSunken) != 0) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setLineWidth((tpl.style & res::kBorder) != 0 ? 2 : 1);
            label->setAlignment(HorizontalAlignment(tpl.style) | Qt::AlignVCenter);
        } else {
            if ((tpl.style & res::kBorder) != 0) {
                label->setFrameStyle(QFrame::Box | QFrame::Plain);
            }
            label->setAlignment(HorizontalAlignment(tpl.style) | Qt::AlignTop);
        }
        // Fields of two lines or more wrap their text like the platform's statics.
        label->setWordWrap(site.rect.height() >= 2 * site.lineHeight);
        label->setGeometry(site.rect);
        return label;
    }
    void SetText(const res::ControlTemplate&, QWidget* control,
                 const QString& text) const override {
        static_cast<QLabel*>(control)->setText(text);
    }
    QString Text(const res::ControlTemplate&, const QWidget* control) const override {
        return static_cast<const QLabel*>(control)->text();
    }
};

// A drop-down list without typing; it shows its selection only, so its text is
// that and cannot be set.
class ComboListKind final : public ControlKindAdapter {
  public:
    // Items are separated by newlines, so "a\nb" gives two items. Because the loop adds once more
    // after the last newline, "a\n" also gives a trailing empty item, and empty text gives one
    // empty item.
    QWidget* Create(const res::ControlTemplate& tpl, const ControlSite& site) const override {
        auto* combo = new QComboBox(site.parent);
        combo->setEditable(false);
        const std::string items = tpl.text;
        size_t start = 0;
        while (start <= items.size()) {
            const size_t nl = items.find('\n', start);
            combo->addItem(ToQ(items.substr(start, nl - start)));
            if (nl == std::string::npos) {
                break;
            }
            start = nl + 1;
        }
        // Nothing is selected at first, so Text is empty until the user picks an item.
        combo->setCurrentIndex(-1);
        // The template height is that of the dropped-down list.
        const QRect& r = site.rect;
        const int closed = combo->sizeHint().height();
        // For example, a rectangle 100 pixels high, a closed height of 22 and a line height of 13
        // give (100 - 22) / 13 = 6 visible items; the list always shows at least 1.
        combo->setMaxVisibleItems(std::max(1, (r.height() - closed) / site.lineHeight));
        // activated fires only on a user choice, even a repeat of the same item, so setting the
        // index from code sends no CBN_SELCHANGE.
        QObject::connect(combo, &QComboBox::activated, site.parent,
                         [notify = site.notify] { notify(res::CBN_SELCHANGE); });
        // Only the closed height is kept; the template height served solely to size the list.
        combo->setGeometry(r.x(), r.y(), r.width(), closed);
        return combo;
    }
    QString Text(const res::ControlTemplate&, const QWidget* control) const override {
        return static_cast<const QComboBox*>(control)->currentText();
    }
};

// A bar from 0 to 100 without a text. It keeps the default SetText and Text, so it ignores texts
// and reads as empty.
class ProgressKind final : public ControlKindAdapter {
  public:
    QWidget* Create(const res::ControlTemplate&, const ControlSite& site) const override {
        auto* bar = new QProgressBar(site.parent);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setGeometry(site.rect);
        return bar;
    }
};

// Its text is the group title. As a background control it is lowered below the others and lets
// clicks through.
class GroupBoxKind final : public ControlKindAdapter {
  public:
    QWidget* Create(const res::ControlTemplate& tpl, const ControlSite& site) const override {
        auto* box = new QGroupBox(QString::fromUtf8(tpl.text), site.parent);
        box->setGeometry(site.rect);
        return box;
    }
    void SetText(const res::ControlTemplate&, QWidget* control,
                 const QString& text) const override {
        static_cast<QGroupBox*>(control)->setTitle(text);
    }
    QString Text(const res::ControlTemplate&, const QWidget* control) const override {
        return static_cast<const QGroupBox*>(control)->title();
    }
    bool IsBackground() const override { return true; }
};

// A picture shows at its own size, however small the template's rectangle.
class PictureKind final : public ControlKindAdapter {
  public:
    QWidget* Create(const res::ControlTemplate& tpl, const ControlSite& site) const override {
        auto* picture = new QLabel(site.parent);
        picture->setAlignment(Qt::AlignCenter);
        // With the icon bit, the picture is the application icon at 32 pixels rather than the id's
        // own picture. An id of 0 leaves the label empty.
        if ((tpl.style & res::kIcon) != 0 && tpl.imageId != 0) {
            picture->setPixmap(AppIcon().pixmap(32, 32));
        } else if (tpl.imageId != 0) {
            picture->setPixmap(QPixmap(PicturePath(tpl.imageId)));
        }
        const QRect& r = site.rect;
        const QPixmap pm = picture->pixmap();
        // The rectangle only ever grows: a 20x20 rectangle holding a 32x32 picture becomes 32x32
        // at the same origin, and a null pixmap (width 0) keeps the rectangle.
        picture->setGeometry(r.x(), r.y(), std::max(r.width(), pm.width()),
                             std::max(r.height(), pm.height()));
        return picture;
    }
};

// An empty sunken box drawn behind the controls it surrounds.
class EtchedFrameKind final : public ControlKindAdapter {
  public:
    QWidget* Create(const res::ControlTemplate&, const ControlSite& site) const override {
        auto* frame = new QFrame(site.parent);
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
        frame->setGeometry(site.rect);
        return frame;
    }
    bool IsBackground() const override { return true; }
};

}  // namespace

// Kinds that don't override this, such as progress bars, pictures and frames, drop the text they
// are given.
void ControlKindAdapter::SetText(const res::ControlTemplate&, QWidget*, const QString&) const {}

QString ControlKindAdapter::Text(const res::ControlTemplate&, const QWidget*) const {
    return {};
}

// The eight adapters have no fields, so every per-control value lives in the widget or its
// template.
const ControlKindAdapter& AdapterFor(ControlKind kind) {
    return res::ForKind<ControlKindAdapter, EditKind, PushButtonKind, StaticKind, ComboListKind,
                        ProgressKind, GroupBoxKind, PictureKind, EtchedFrameKind>(kind);
}

QString PicturePath(int pictureId) {
    // An id not listed here gives an empty path; QPixmap then loads nothing and PictureKind shows
    // no picture.
    switch (pictureId) {
        case res::IDB_PROGRAM:
            return QStringLiteral(":/pictures/program.png");
        case res::IDB_PRESET:
            return QStringLiteral(":/pictures/preset.png");
        case res::IDB_BANNER:
            return QStringLiteral(":/pictures/banner.png");
        case res::IDI_APP:
            return QStringLiteral(":/pictures/icon32.png");
        default:
            return {};
    }
}

QIcon AppIcon() {
    // Qt chooses among the three sizes when a pixmap is asked for; pixmap(32, 32) in PictureKind
    // gets the 32-pixel file.
    QIcon icon;
    icon.addFile(QStringLiteral(":/pictures/icon16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/pictures/icon32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/pictures/icon48.png"), QSize(48, 48));
    return icon;
}

}  // namespace qtui

QFont QtDialogWindow::DialogFont() {
    // An 8-point dialog font at 96 dpi is about 11 pixels; DejaVu Sans is on
    // every Linux desktop. Dialog units follow its metrics, so a wider face
    // widens the dialog instead of clipping its texts.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // A pixel size rather than a point size keeps the metrics, and so every dialog unit,
    // independent of screen resolution.
    font.setPixelSize(11);
    return font;
}

int QtDialogWindow::BaseUnitX() {
    const QFontMetrics fm(DialogFont());
    const int advance = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average letter width is rounded to the nearest pixel: an advance of 312 gives (312 + 26)
    // / 52 = 6.
    return std::max(1, (advance + 26) / 52);
}

int QtDialogWindow::BaseUnitY() {
    return std::max(1, QFontMetrics(DialogFont()).height());
}

QRect QtDialogWindow::MapDialogRect(int x, int y, int cx, int cy) {
    const int bx = BaseUnitX();
    const int by = BaseUnitY();
    // Rounded like the platform's MulDiv.
    auto mapX = [bx](int v) { return (v * bx + 2) / 4; };
    // Horizontal units are quarters of bx and vertical ones eighths of by, with half the divisor
    // added to round. With bx 6 and by 13, x 10 maps to (60 + 2) / 4 = 15 and y 8 maps to (104 +
    // 4) / 8 = 13.
    auto mapY = [by](int v) { return (v * by + 4) / 8; };
    return {mapX(x), mapY(y), mapX(cx), mapY(cy)};
}

void QtDialogWindow::CreateControls() {
    const QRect size = MapDialogRect(0, 0, m_template->cx, m_template->cy);
    Widget()->setWindowTitle(QString::fromUtf8(m_template->caption));
    // The dialog takes the template's size in pixels and cannot be resized.
    Widget()->setFixedSize(size.width(), size.height());
    const int lineHeight = QFontMetrics(DialogFont()).height();

    for (const auto& tpl : m_template->controls) {
        const qtui::ControlKindAdapter& kind = qtui::AdapterFor(tpl.kind);
        const qtui::ControlSite site{
            Widget(), MapDialogRect(tpl.x, tpl.y, tpl.cx, tpl.cy), lineHeight,
            [this, id = tpl.id](int notification) { Notify(id, notification); }};
        QWidget* w = kind.Create(tpl, site);
        // Controls with a negative id get no object name. The others are named "ctl" plus their
        // id, for example ctl1014.
        if (tpl.id >= 0) {
            w->setObjectName(QStringLiteral("ctl%1").arg(tpl.id));
        }
        if (kind.IsBackground()) {
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        w->installEventFilter(Widget());
        // Each item keeps a pointer into m_template->controls, so the template must outlive
        // m_items.
        m_items.push_back({&tpl, w});
    }
    // lower() puts a widget at the bottom of the stack. Going from last to first leaves every
    // background control below the rest, still in template order among themselves.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (qtui::AdapterFor(it->tpl->kind).IsBackground()) {
            it->widget->lower();
        }
    }
    // These run only after the loop, once every control and its name exist.
    TieLabels();
    NameControls();
    GroupControls();
}

void QtDialogWindow::SetItemText(int id, const std::string& text) {
    // An unknown id is ignored.
    if (const Item* item = Find(id)) {
        qtui::AdapterFor(item->tpl->kind).SetText(*item->tpl, item->widget, qtui::ToQ(text));
    }
}

std::string QtDialogWindow::GetItemText(int id) const {
    const Item* item = Find(id);
    if (item == nullptr) {
        return {};
    }
    // An unknown id reads as an empty string; otherwise the kind's text is converted by FromQ.
    return qtui::FromQ(qtui::AdapterFor(item->tpl->kind).Text(*item->tpl, item->widget));
}

}  // namespace tolvane
