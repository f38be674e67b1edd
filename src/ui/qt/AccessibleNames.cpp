// Labels and accessible names of the controls made from a template.

#include "res/AccessibleNames.h"

#include <QLabel>
#include <QWidget>
#include <vector>

#include "res/BenchTexts.h"
#include "ui/qt/BenchWindow.h"
#include "ui/qt/QtDialogWindow.h"

namespace tolvane {

using res::ControlKind;

namespace {

res::Box BoxOf(const QWidget* w) {
    const QRect r = w->geometry();
    return {r.left(), r.top(), r.right(), r.bottom()};
}

QString NameFromLabel(const QString& text) {
    return QString::fromStdString(res::NameFromLabel(text.toStdString()));
}

}  // namespace

std::vector<res::Box> QtDialogWindow::Boxes() const {
    std::vector<res::Box> boxes;
    boxes.reserve(m_items.size());
    for (const auto& item : m_items) {
        boxes.push_back(BoxOf(item.widget));
    }
    return boxes;
}

void QtDialogWindow::TieLabels() {
    const std::vector<int> targets = res::LabelTargets(m_template->controls, Boxes());
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (targets[i] < 0) {
            continue;
        }
        auto* label = static_cast<QLabel*>(m_items[i].widget);
        QWidget* target = m_items[static_cast<size_t>(targets[i])].widget;
        label->setBuddy(target);
        const QString name = NameFromLabel(label->text());
        if (qobject_cast<QLabel*>(target) != nullptr) {
            // A field's name is the text it shows; its label says what that text is.
            target->setAccessibleDescription(name);
        } else {
            target->setAccessibleName(name);
        }
        // The label's text stands level with the middle of what it labels.
        const QRect lr = label->geometry();
        const QRect tr = target->geometry();
        label->setGeometry(lr.x(), tr.y(), lr.width(), tr.height());
        label->setAlignment((label->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    }
}

void QtDialogWindow::NameControls() {
    // An edit or list without a label of its own takes the title of the group
    // box around it ("Serial Port" names the port list).
    const std::vector<res::Box> boxes = Boxes();
    for (size_t i = 0; i < m_items.size(); ++i) {
        const Item& item = m_items[i];
        const ControlKind kind = item.tpl->kind;
        if ((kind != ControlKind::Edit && kind != ControlKind::ComboList) ||
            !item.widget->accessibleName().isEmpty()) {
            continue;
        }
        const int box = res::EnclosingGroup(m_template->controls, boxes, i);
        if (box >= 0) {
            item.widget->setAccessibleName(
                NameFromLabel(QString::fromUtf8(m_items[static_cast<size_t>(box)].tpl->text)));
        }
    }
    for (const auto& item : m_items) {
        if (const char* name = res::TableName(m_template->id, item.tpl->id)) {
            item.widget->setAccessibleName(QString::fromUtf8(name));
        }
    }
}

void QtDialogWindow::GroupControls() {
    // The controls inside a titled group box become its children, so that its
    // title labels them for assistive technology: on Linux a list is named by
    // its selection and the port list has no label but "Serial Port".
    for (const auto& box : m_items) {
        if (box.tpl->kind != ControlKind::GroupBox || box.tpl->text[0] == '\0') {
            continue;
        }
        QWidget* frame = box.widget;
        const QRect area = frame->geometry();
        frame->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        for (const auto& item : m_items) {
            const ControlKind kind = item.tpl->kind;
            if (kind == ControlKind::GroupBox || kind == ControlKind::EtchedFrame ||
                item.widget->parentWidget() != Widget() ||
                !area.contains(item.widget->geometry())) {
                continue;
            }
            const QPoint at = item.widget->pos() - area.topLeft();
            item.widget->setParent(frame);
            item.widget->move(at);
            item.widget->show();
        }
    }
    // Tab in the order of the template, whatever the parents.
    QWidget* previous = nullptr;
    for (const auto& item : m_items) {
        if ((item.widget->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, item.widget);
        }
        previous = item.widget;
    }
}

// The bench window's controls are named as the single window's are: by the
// label beside them, without its accelerator and colon; a cell of the rows
// is described by its column's name, and named by what it shows.
QString qtui::BenchCellDescription(int column) {
    return column >= 0 && column < res::kBenchColumnCount
               ? QString::fromUtf8(res::kBenchColumns[column].accessibleName)
               : QString();
}

void qtui::NameFromBuddies(QWidget* window) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr && label->buddy()->accessibleName().isEmpty()) {
            label->buddy()->setAccessibleName(
                NameFromLabel(label->text().remove(QLatin1Char('&'))));
        }
    }
}

}  // namespace tolvane
