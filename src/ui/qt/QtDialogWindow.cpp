// DialogWindow over Qt widgets: texts, states, the modal loop, key and menu routing.
#include "ui/qt/QtDialogWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "platform/StopRequest.h"
#include "res/Resource.h"
#include "ui/qt/QtSupport.h"

namespace tolvane {

using qtui::FromQ;
using qtui::ToQ;
using res::ControlKind;

// The top-level widget of a dialog: hands keys, close requests and the
// context menu to its QtDialogWindow, which asks the dialog's handler. A
// QDialog so that assistive technology is told it is a dialog; none of
// QDialog's own key and close handling is used.
class DialogWidget final : public QDialog {
    Q_OBJECT

  public:
    DialogWidget(QtDialogWindow& owner, QWidget* parent, Qt::WindowFlags flags)
        : QDialog(parent, flags), m_owner(owner) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override { m_owner.KeyPressed(event); }
    void closeEvent(QCloseEvent* event) override { m_owner.CloseRequested(event); }
    void contextMenuEvent(QContextMenuEvent* event) override {
        m_owner.ContextMenuRequested(event);
    }
    // Every control hands its context-menu requests here first.
    bool eventFilter(QObject* watched, QEvent* event) override {
        return m_owner.ControlEvent(watched, event) || QDialog::eventFilter(watched, event);
    }

  private:
    QtDialogWindow& m_owner;
};

namespace {

// A dialog as assistive technology sees it: the role Dialog, named by its
// title, and modal while it runs over another window.
class DialogAccessible final : public QAccessibleWidget {
  public:
    explicit DialogAccessible(QWidget* dialog) : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = widget()->isModal();
        return state;
    }
};

QAccessibleInterface* DialogAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(DialogWidget::staticMetaObject.className())) {
        if (auto* dialog = qobject_cast<DialogWidget*>(object)) {
            return new DialogAccessible(dialog);
        }
    }
    return nullptr;
}

}  // namespace

QString qtui::ToQ(const std::string& text) {
    const size_t end = std::min(text.find('\0'), text.size());
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(end));
}

std::string qtui::FromQ(const QString& text) {
    return text.toUtf8().toStdString();
}

QtDialogWindow::QtDialogWindow(int templateId, QWidget* parent)
    : m_template(res::FindDialogTemplate(templateId)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(DialogAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    Qt::WindowFlags flags = parent != nullptr ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowCloseButtonHint;
    m_widget = new DialogWidget(*this, parent, flags);
    m_widget->setFont(DialogFont());
    m_widget->setObjectName(QStringLiteral("dialog%1").arg(templateId));
    if (m_template != nullptr) {
        CreateControls();
    }
}

QtDialogWindow::~QtDialogWindow() {
    // The timers and the menu are children of the widget.
    delete m_widget.data();
}

QWidget* QtDialogWindow::Widget() const {
    return m_widget;
}

const QtDialogWindow::Item* QtDialogWindow::Find(int id) const {
    if (id < 0) {
        return nullptr;
    }
    for (const auto& item : m_items) {
        if (item.tpl->id == id) {
            return &item;
        }
    }
    return nullptr;
}

QWidget* QtDialogWindow::Control(int id) const {
    const Item* item = Find(id);
    return item != nullptr ? item->widget : nullptr;
}

void QtDialogWindow::FocusFirstControl() {
    for (const auto& item : m_items) {
        QWidget* w = item.widget;
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled() && !w->isHidden()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

int QtDialogWindow::DoModal(DialogHandler& handler) {
    if (m_template == nullptr || m_widget == nullptr) {
        return -1;
    }
    DialogHandler* const outer = m_handler;
    m_handler = &handler;
    m_ended = false;
    m_result = -1;
    ApplyColours(handler);

    const bool focusFirst = handler.OnInitDialog();

    QWidget* parent = m_widget->parentWidget();
    m_widget->setWindowModality(parent != nullptr ? Qt::ApplicationModal : Qt::NonModal);
    const QRect area = parent != nullptr               ? parent->window()->frameGeometry()
                       : m_widget->screen() != nullptr ? m_widget->screen()->availableGeometry()
                                                       : QRect();
    if (area.isValid()) {
        m_widget->move(area.center() - QPoint(m_widget->width() / 2, m_widget->height() / 2));
    }
    if (!m_ended) {
        m_widget->show();
        m_widget->activateWindow();
        if (focusFirst) {
            FocusFirstControl();
        }
    }

    // A stop asked for from outside (a signal) ends the dialog as Cancel would,
    // after closing a menu that is open; the boxes this dialog runs close on
    // their own. A load running in a handler sees the request between frames.
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, m_widget, [this] {
        if (StopSignal() == 0) {
            return;
        }
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        EndDialog(res::IDCANCEL);
    });
    stopPoll.start(qtui::kStopPollMs);

    // Our own loop: an EndDialog from inside a handler (e.g. a close request
    // dispatched during a load) takes effect only once that handler returns.
    while (!m_ended) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    if (m_widget != nullptr) {
        for (auto& [id, timer] : m_timers) {
            timer->stop();
        }
        m_widget->hide();
    }
    m_handler = outer;
    return m_result;
}

void QtDialogWindow::EndDialog(int result) {
    m_ended = true;
    m_result = result;
    // Wakes the loop of DoModal if it is waiting for events.
    if (m_widget != nullptr) {
        QCoreApplication::postEvent(m_widget, new QEvent(QEvent::None));
    }
}

void QtDialogWindow::Clicked(int id) {
    if (m_handler == nullptr) {
        return;
    }
    // Buttons 1 and 2 are the OK and Cancel commands, as the platform routes them.
    if (id == res::IDOK) {
        m_handler->OnOK();
    } else if (id == res::IDCANCEL) {
        m_handler->OnCancel();
    } else {
        m_handler->OnCommand(id, res::BN_CLICKED);
    }
}

void QtDialogWindow::Notify(int id, int notification) {
    if (notification == res::BN_CLICKED) {
        Clicked(id);
    } else if (m_handler != nullptr) {
        m_handler->OnCommand(id, notification);
    }
}

void QtDialogWindow::KeyPressed(QKeyEvent* event) {
    if (m_handler == nullptr) {
        event->ignore();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            m_handler->OnCancel();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            event->accept();
            if (auto* button = qobject_cast<QPushButton*>(m_widget->focusWidget());
                button != nullptr && button->isEnabled()) {
                button->click();
                return;
            }
            for (const auto& item : m_items) {
                if (item.tpl->kind == ControlKind::PushButton &&
                    (item.tpl->style & res::kDefault) != 0 && item.widget->isEnabled()) {
                    static_cast<QPushButton*>(item.widget)->click();
                    return;
                }
            }
            m_handler->OnOK();
            return;
        }
        default:
            event->ignore();
            return;
    }
}

void QtDialogWindow::CloseRequested(QCloseEvent* event) {
    // The handler decides through EndDialog; the window itself stays.
    event->ignore();
    if (m_handler != nullptr) {
        m_handler->OnCancel();
    }
}

void QtDialogWindow::ContextMenuRequested(QContextMenuEvent* event) {
    if (m_menu == nullptr || m_handler == nullptr) {
        event->ignore();
        return;
    }
    event->accept();
    // The Menu key also arrives as a key, and the key opens the menu.
    if (event->reason() != QContextMenuEvent::Keyboard) {
        OpenMenu(event->globalPos(), m_menu);
    }
}

bool QtDialogWindow::ControlEvent(QObject* control, QEvent* event) {
    if (event->type() != QEvent::ContextMenu || m_menu == nullptr || m_handler == nullptr) {
        return false;
    }
    auto* request = static_cast<QContextMenuEvent*>(event);
    if (request->reason() == QContextMenuEvent::Keyboard) {
        return true;  // the key opens the window's menu
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // The edit's own commands, then the window's.
        const std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        menu->addActions(m_menu->actions());
        OpenMenu(request->globalPos(), menu.get());
        return true;
    }
    return false;
}

void QtDialogWindow::OpenMenu(const QPoint& globalPos, QMenu* menu) {
    if (menu->isVisible() || StopSignal() != 0) {
        return;
    }
    menu->exec(globalPos);
}

void QtDialogWindow::OpenMenuFromKeyboard() {
    if (m_menu == nullptr || m_handler == nullptr) {
        return;
    }
    QWidget* at = m_widget->focusWidget();
    if (at == nullptr) {
        at = m_widget;
    }
    OpenMenu(at->mapToGlobal(at->rect().center()), m_menu);
}

void QtDialogWindow::EnableItem(int id, bool enable) {
    if (QWidget* w = Control(id)) {
        w->setEnabled(enable);
    }
}

bool QtDialogWindow::IsItemEnabled(int id) const {
    const QWidget* w = Control(id);
    return w != nullptr && w->isEnabled();
}

int QtDialogWindow::GetCurSel(int listId) const {
    const auto* combo = qobject_cast<const QComboBox*>(Control(listId));
    return combo != nullptr ? combo->currentIndex() : -1;
}

void QtDialogWindow::SetCurSel(int listId, int index) {
    auto* combo = qobject_cast<QComboBox*>(Control(listId));
    if (combo == nullptr) {
        return;
    }
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

void QtDialogWindow::SetProgressRange(int id, int lower, int upper) {
    auto* bar = qobject_cast<QProgressBar*>(Control(id));
    if (bar == nullptr) {
        return;
    }
    // An empty range would make the bar a busy indicator; the platform's stays empty.
    bar->setRange(lower, std::max(upper, lower + 1));
}

void QtDialogWindow::SetProgressPos(int id, int pos) {
    auto* bar = qobject_cast<QProgressBar*>(Control(id));
    if (bar == nullptr) {
        return;
    }
    // The platform clamps to the range; QProgressBar would ignore the value.
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

void QtDialogWindow::RepaintItem(int id) {
    if (QWidget* w = Control(id)) {
        w->repaint();
    }
}

void QtDialogWindow::SetTitle(const std::string& title) {
    m_widget->setWindowTitle(ToQ(title));
}

std::string QtDialogWindow::GetTitle() const {
    return FromQ(m_widget->windowTitle());
}

void QtDialogWindow::SetIcon(int iconId) {
    if (iconId == res::IDI_APP) {
        m_widget->setWindowIcon(qtui::AppIcon());
    }
}

void QtDialogWindow::SetItemBitmap(int id, int bitmapId) {
    const Item* item = Find(id);
    if (item == nullptr) {
        return;
    }
    const QPixmap pixmap(qtui::PicturePath(bitmapId));
    if (auto* button = qobject_cast<QPushButton*>(item->widget)) {
        button->setIcon(QIcon(pixmap));
        if (!pixmap.isNull()) {
            button->setIconSize(pixmap.size());
        }
    } else if (auto* label = qobject_cast<QLabel*>(item->widget)) {
        label->setPixmap(pixmap);
        // A picture control shows its picture at the picture's own size.
        label->resize(std::max(label->width(), pixmap.width()),
                      std::max(label->height(), pixmap.height()));
    }
}

void QtDialogWindow::AppendSystemMenu(int command, const std::string& text) {
    if (m_menu == nullptr) {
        m_menu = new QMenu(m_widget);
        m_menu->setObjectName(QStringLiteral("systemMenu"));
        // The menu without a mouse: F1, the Menu key and Shift+F10, wherever the focus is.
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_F1), QKeySequence(Qt::Key_Menu),
                                         QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
            auto* shortcut = new QShortcut(keys, m_widget);
            shortcut->setContext(Qt::WindowShortcut);
            QObject::connect(shortcut, &QShortcut::activated, m_widget,
                             [this] { OpenMenuFromKeyboard(); });
        }
    }
    m_menu->addSeparator();
    QAction* action = m_menu->addAction(ToQ(text));
    QObject::connect(action, &QAction::triggered, m_widget, [this, command] {
        if (m_handler != nullptr) {
            m_handler->OnSysCommand(command);
        }
    });
}

void QtDialogWindow::SetItemToolTip(int id, const std::string& tip) {
    if (QWidget* w = Control(id)) {
        w->setToolTip(ToQ(tip));
    }
}

void QtDialogWindow::SetListItemToolTip(int listId, int index, const std::string& tip) {
    auto* combo = qobject_cast<QComboBox*>(Control(listId));
    if (combo != nullptr && index >= 0 && index < combo->count()) {
        combo->setItemData(index, ToQ(tip), Qt::ToolTipRole);
    }
}

void QtDialogWindow::SetTimer(int timerId, unsigned intervalMs) {
    QTimer*& timer = m_timers[timerId];
    if (timer == nullptr) {
        timer = new QTimer(m_widget);
        QObject::connect(timer, &QTimer::timeout, m_widget, [this, timerId] {
            if (m_handler != nullptr) {
                m_handler->OnTimer(timerId);
            }
        });
    }
    timer->start(static_cast<int>(std::min<unsigned>(intervalMs, 0x7FFFFFFF)));
}

void QtDialogWindow::KillTimer(int timerId) {
    // Stopped, not deleted: the handler may kill its timer from inside its tick.
    if (const auto it = m_timers.find(timerId); it != m_timers.end()) {
        it->second->stop();
    }
}

void QtDialogWindow::DispatchPendingEvents() {
    ++m_dispatchCount;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (onDispatch) {
        onDispatch(m_dispatchCount);
    }
}

}  // namespace tolvane

#include "QtDialogWindow.moc"
