// The colours the dialog's handler asks for, and the focus drawn on every push button.

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "ui/qt/BenchWindow.h"
#include "ui/qt/QtDialogWindow.h"
#include "ui/qt/QtSupport.h"

namespace tolvane {

namespace {

// Shows the focus of a push button however it got there. The base style
// draws it only after a key has moved the focus, so a dialog that opens with
// the focus on a picture button would not show where the focus is.
class FocusVisibleStyle final : public QProxyStyle {
  public:
    explicit FocusVisibleStyle(const QString& baseKey) : QProxyStyle(baseKey) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element == CE_PushButton && button != nullptr &&
            (button->state & State_HasFocus) != 0) {
            QStyleOptionButton shown(*button);
            shown.state |= State_KeyboardFocusChange;
            QProxyStyle::drawControl(element, &shown, painter, widget);
            // A ring inside the frame that is seen at a glance, also around a picture.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(button->palette.color(QPalette::Highlight), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(button->rect).adjusted(3, 3, -3, -3), 2, 2);
            painter->restore();
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

}  // namespace

QStyle* qtui::ButtonStyle() {
    static QPointer<QStyle> style;
    if (style == nullptr) {
        style = new FocusVisibleStyle(QApplication::style()->name());
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

void QtDialogWindow::ApplyColours(DialogHandler& handler) {
    for (const auto& item : m_items) {
        if (item.tpl->id < 0) {
            continue;
        }
        const std::int64_t colour = handler.OnCtlColor(item.tpl->id);
        QPalette palette = Widget()->palette();
        if (colour >= 0) {
            // 0x00BBGGRR
            const QColor c(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                           static_cast<int>((colour >> 16) & 0xFF));
            palette.setColor(QPalette::Window, c);
            palette.setColor(item.widget->backgroundRole(), c);
            item.widget->setPalette(palette);
            item.widget->setAutoFillBackground(true);
        } else {
            item.widget->setPalette(palette);
            item.widget->setAutoFillBackground(false);
        }
    }
}

}  // namespace tolvane

// The colour of a bench row's result. The words beside it say the same, so
// a palette that leaves no room for a colour loses nothing.
namespace tolvane::qtui {

namespace {

double Luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

QColor ToneColour(fleet::RowTone tone, const QPalette& palette) {
    // Each tone: for a light base, then for a dark one.
    struct Pair {
        QColor onLight;
        QColor onDark;
    };
    Pair pair;
    switch (tone) {
        case fleet::RowTone::Good:
            pair = {QColor(0x1a, 0x6e, 0x1a), QColor(0x8a, 0xe2, 0x8a)};
            break;
        case fleet::RowTone::Current:
            pair = {QColor(0x1d, 0x4f, 0x9c), QColor(0x9c, 0xc0, 0xff)};
            break;
        case fleet::RowTone::Bad:
            pair = {QColor(0xb0, 0x1c, 0x1c), QColor(0xff, 0x9a, 0x90)};
            break;
        case fleet::RowTone::Plain:
        case fleet::RowTone::Busy:
            return palette.color(QPalette::Text);
    }
    const QColor base = palette.color(QPalette::Base);
    const QColor alternate = palette.color(QPalette::AlternateBase);
    const QColor colour = Luminance(base) > 0.18 ? pair.onLight : pair.onDark;
    constexpr double kLeast = 4.5;
    if (Contrast(colour, base) >= kLeast && Contrast(colour, alternate) >= kLeast) {
        return colour;
    }
    return palette.color(QPalette::Text);
}

}  // namespace tolvane::qtui
