// The colours the dialog's handler asks for, and the focus drawn on every push button.

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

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
