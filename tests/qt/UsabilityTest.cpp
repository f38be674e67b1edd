// What assistive technology and a keyboard-only user get from the window:
// names, roles and label relations as QAccessible reports them (the same
// interfaces the AT-SPI bridge serves), the focus drawn on every button, the
// window menu from the keyboard; what the open-file dialog shows; and stop
// requests from outside.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/LoaderDlg.h"
#include "platform/StopRequest.h"
#include "platform/posix/TermiosPort.h"
#include "sim/SimUnit.h"
#include "ui/qt/QtDialogWindow.h"

// Tests drive QtDialogWindow windows built from numbered templates, using either the trivial Plain
// handler or LoaderDlg over a TermiosPort. They check what QAccessible reports, how focus and tab
// order behave, how the window menu and About box open from keys and right clicks, how the
// open-file dialog lays out its columns and whether it writes Qt settings, and how stop requests
// end a window. Most tests go through RunModal, which posts the checks with a zero-delay timer so
// they run inside DoModal's event loop. Nested single-shot timers posted just before a blocking
// call reach the box, menu or dialog that call opens. The stop-request tests share the
// process-wide stop flag, and the last test spawns the built program against a simulated unit and
// reads its exit status.
extern char** environ;

namespace tolvane {
namespace {

// Converts a UTF-8 literal so that expectations compare QString with QString, the type every
// accessible text and window title comes back as.
QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// Posts `act` with a zero timer, so it runs only once DoModal has entered its event loop, and
// returns DoModal's result. If nothing has ended the dialog after 20 seconds, the watchdog records
// a failure and ends it with -99, so a hung test fails instead of blocking the suite.
int RunModal(QtDialogWindow& wnd, DialogHandler& handler, const std::function<void()>& act) {
    QTimer::singleShot(0, act);
    // The watchdog is local, so it is destroyed and stopped when RunModal returns and cannot end a
    // later dialog.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&wnd] {
        ADD_FAILURE() << "the dialog did not end";
        wnd.EndDialog(-99);
    });
    watchdog.start(20000);
    return wnd.DoModal(handler);
}

// A dialog that does nothing but end on OK and Cancel.
struct Plain : DialogHandler {
    explicit Plain(DialogWindow& w) : wnd(w) {}
    DialogWindow& wnd;
    // Counts OnCancel calls so the stop tests can tell a window that ended through its handler
    // from one that ended by itself.
    int cancels = 0;
    bool OnInitDialog() override { return true; }
    // OK ends the dialog with 1 and Cancel with 2; the stop tests expect 2 while `cancels` stays
    // 0.
    void OnOK() override { wnd.EndDialog(1); }
    void OnCancel() override {
        ++cancels;
        wnd.EndDialog(2);
    }
};

// A window of `templateId` with the pictures its dialog puts on it.
void ShowPictures(QtDialogWindow& wnd, int templateId) {
    // Template 102 gets one picture, on control 1013, and template 130 gets two, on 1014 and 1015;
    // any other template gets none. The name and focus tests include these picture controls in
    // their checks.
    if (templateId == 102) {
        wnd.SetItemBitmap(1013, 135);
    } else if (templateId == 130) {
        wnd.SetItemBitmap(1014, 133);
        wnd.SetItemBitmap(1015, 134);
    }
}

// Makes `window` the active window and waits until it is. The offscreen
// platform leaves a closed menu the active window, where a desktop gives the
// activation back.
bool Activate(QWidget* window) {
    // qWaitFor keeps processing events while it polls, up to its default timeout, and returns
    // false if the window never becomes active; callers wrap the result in EXPECT_TRUE.
    window->activateWindow();
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
}

QAccessibleInterface* Accessible(QObject* object) {
    // Can return nullptr, so every caller asserts on the result before using it.
    return QAccessible::queryAccessibleInterface(object);
}

// The texts of the labels that QAccessible reports for a control.
QStringList LabelTexts(QAccessibleInterface* control) {
    QStringList texts;
    // Keeps only each label's Name, in the order QAccessible reports the relations. The test
    // compares these lists in order, so control 1005 must report "Speed" before "Serial Port".
    for (const auto& [label, relation] : control->relations(QAccessible::Label)) {
        texts << label->text(QAccessible::Name);
    }
    return texts;
}

// ---- Names, roles and labels ----

struct NameCase {
    // One row per control: the template it is built from, its control id, and the role expected.
    // `labels` is compared as an ordered list and is empty when nothing labels the control.
    int templateId;
    int id;
    QAccessible::Role role;
    const char* name;         // nullptr: a list, which on Linux is named by its selection
    QStringList labels;       // what labels it: a label beside it, the group box around it
    const char* description;  // nullptr: none expected
};

// Control 1005 is labelled both by the label beside it and by the group box around it. The four
// field rows expect the shown text as the Name and the label text, without its colon, as the
// Description.
const NameCase kNames[] = {
    {102, 1000, QAccessible::EditableText, "File to Load", {"File to Load"}, nullptr},
    {102, 1001, QAccessible::Button, "Choose the file to load", {"File to Load"}, nullptr},
    {102, 1002, QAccessible::StaticText, "<File Firm>", {"File to Load"}, nullptr},
    {102, 1004, QAccessible::ComboBox, nullptr, {"Serial Port"}, nullptr},
    {102, 1005, QAccessible::ComboBox, nullptr, {"Speed", "Serial Port"}, nullptr},
    {102, 1009, QAccessible::Button, "Connect", {}, nullptr},
    {102, 1010, QAccessible::ProgressBar, "Load progress", {}, nullptr},
    {102, 1013, QAccessible::Graphic, "Brennic Tolvane", {}, nullptr},
    // Fields keep the text they show as their name; the label describes it.
    {102, 1012, QAccessible::StaticText, "<Unit>", {"Unit:"}, "Unit"},
    {102, 1006, QAccessible::StaticText, "<Status>", {"Status:"}, "Status"},
    {102, 1007, QAccessible::StaticText, "<Firmware>", {"Firmware:"}, "Firmware"},
    {102, 1008, QAccessible::StaticText, "<Version>", {"Version:"}, "Version"},
    {102, 1, QAccessible::Button, "Quit", {}, nullptr},
    {130,
     1014,
     QAccessible::Button,
     "Load New Program Version",
     {"Load New Program Version"},
     nullptr},
    {130, 1015, QAccessible::Button, "Load New Preset File", {"Load New Preset File"}, nullptr},
    {100, 1, QAccessible::Button, "OK", {}, nullptr},
};

TEST(Accessibility, ControlsAreNamedByTheLabelsBesideThem) {
    for (const auto& c : kNames) {
        SCOPED_TRACE(::testing::Message() << "template " << c.templateId << " control " << c.id);
        // Each row builds a fresh window, so nothing selected or shown in an earlier row carries
        // over.
        QtDialogWindow wnd(c.templateId);
        ShowPictures(wnd, c.templateId);
        wnd.SetCurSel(1004, 0);  // as after initialisation
        wnd.SetCurSel(1005, 0);
        QWidget* w = wnd.Control(c.id);
        ASSERT_NE(w, nullptr);
        QAccessibleInterface* control = Accessible(w);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->role(), c.role);
        // A null name skips the Name check; only the two list rows use this.
        if (c.name != nullptr) {
            EXPECT_EQ(control->text(QAccessible::Name), Q(c.name));
        }
        // The Description is checked on every row: QString() is expected when none is listed, so
        // an unexpected description fails too.
        EXPECT_EQ(control->text(QAccessible::Description),
                  c.description != nullptr ? Q(c.description) : QString());

        EXPECT_EQ(LabelTexts(control), c.labels);
        // And the other way round: each label says which control it labels.
        for (const auto& [label, relation] : control->relations(QAccessible::Label)) {
            bool back = false;
            for (const auto& [target, r] : label->relations(QAccessible::Labelled)) {
                back = back || target->object() == w;
            }
            EXPECT_TRUE(back) << label->text(QAccessible::Name).toStdString();
        }
    }
}

// What a screen reader hears as the value of an edit or a list: its text, its
// selection. The Win32 window gives the same values (tests/win32ui).
TEST(Accessibility, ValuesAreWhatTheControlsShow) {
    QtDialogWindow wnd(102);
    wnd.SetCurSel(1004, 0);
    // Index 0 of list 1004 must read "COM 1" and index 2 of list 1005 must read "38400", as in the
    // table below.
    wnd.SetCurSel(1005, 2);
    wnd.SetItemText(1000, "BRNR15M01.bin");
    const struct {
        int id;
        const char* value;
    } values[] = {{1000, "BRNR15M01.bin"}, {1004, "COM 1"}, {1005, "38400"}};
    for (const auto& v : values) {
        QAccessibleInterface* control = Accessible(wnd.Control(v.id));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->text(QAccessible::Value), Q(v.value)) << v.id;
    }
}

TEST(Accessibility, LabelsStandLevelWithWhatTheyLabel) {
    // Counting the labels that have a buddy keeps the loop from passing with nothing checked when
    // no buddies are set.
    for (const int templateId : {102, 130}) {
        QtDialogWindow wnd(templateId);
        int tied = 0;
        for (const auto& item : wnd.Items()) {
            // Only QLabels with a buddy are checked; every other item is skipped.
            auto* label = qobject_cast<QLabel*>(item.widget);
            if (label == nullptr || label->buddy() == nullptr) {
                continue;
            }
            ++tied;
            SCOPED_TRACE(label->text().toStdString());
            // Centres are compared in whole pixels. A label at y 10 that is 20 high has centre
            // (10+29)/2 = 19, so a buddy 24 high must then start at y 8.
            EXPECT_EQ(label->geometry().center().y(), label->buddy()->geometry().center().y());
            EXPECT_EQ(label->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter);
        }
        // Speed, Status, Firmware, Version, Unit; the two picture buttons.
        EXPECT_EQ(tied, templateId == 102 ? 5 : 2);
    }
}

TEST(Accessibility, WindowsAreDialogsNamedByTheirTitles) {
    QtDialogWindow wnd(102);
    TermiosPort port;
    // The dialog is LoaderDlg over a real TermiosPort; this test only looks at the windows it
    // opens.
    LoaderDlg dlg(wnd, port);
    int boxesSeen = 0;
    RunModal(wnd, dlg, [&] {
        QAccessibleInterface* main = Accessible(wnd.Widget());
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->role(), QAccessible::Dialog);
        EXPECT_EQ(main->text(QAccessible::Name), Q("Brennic Tolvane  V 1.50"));
        // The main window reports itself as not modal, even though it is running under DoModal.
        EXPECT_FALSE(main->state().modal);

        struct Box {
            std::function<void()> run;
            const char* title;
        };
        // Each entry pairs the call that opens a modal box with the title that box must carry.
        const Box boxes[] = {
            {[&] { wnd.RunLoadWhat(); }, "What to Load"},
            {[&] { wnd.RunAbout(); }, "Brennic Tolvane"},
        };
        for (const auto& box : boxes) {
            // The timer is posted just before box.run(), so it fires inside that box's own modal
            // loop. Escape closes the box, which lets run() return and the loop move on to the
            // next box.
            QTimer::singleShot(0, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                ASSERT_NE(modal, nullptr);
                // An ASSERT in this lambda returns only from the lambda, so the count is what
                // proves both checks ran; the test expects 2 at its end.
                ++boxesSeen;
                QAccessibleInterface* dialog = Accessible(modal);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->role(), QAccessible::Dialog);
                EXPECT_EQ(dialog->text(QAccessible::Name), Q(box.title));
                EXPECT_TRUE(dialog->state().modal);
                QTest::keyClick(modal, Qt::Key_Escape);
            });
            box.run();
        }
        wnd.EndDialog(0);
    });
    EXPECT_EQ(boxesSeen, 2);
}

// ---- Focus ----

TEST(Accessibility, FocusIsDrawnOnEveryButton) {
    // The focus set by the program, not by a key: the case the base style leaves unshown.
    for (const int templateId : {100, 102, 130}) {
        QtDialogWindow wnd(templateId);
        ShowPictures(wnd, templateId);
        Plain handler(wnd);
        int buttons = 0;
        RunModal(wnd, handler, [&] {
            EXPECT_TRUE(Activate(wnd.Widget()));
            for (const auto& item : wnd.Items()) {
                auto* button = qobject_cast<QPushButton*>(item.widget);
                if (button == nullptr) {
                    continue;
                }
                ++buttons;
                SCOPED_TRACE(::testing::Message()
                             << "template " << templateId << " control " << item.tpl->id);
                // Focus is first moved to the window so that each button is grabbed once without
                // focus and once with it.
                wnd.Widget()->setFocus(Qt::OtherFocusReason);
                ASSERT_FALSE(button->hasFocus());
                // grab() renders the button into a pixmap, and the two images are compared pixel
                // by pixel; any difference counts as the focus being shown.
                const QImage without = button->grab().toImage();
                button->setFocus(Qt::OtherFocusReason);
                ASSERT_TRUE(button->hasFocus());
                const QImage with = button->grab().toImage();
                EXPECT_NE(with, without) << "the focus does not show";
            }
            wnd.EndDialog(0);
        });
        // Expected buttons: 3 on template 102, 2 on 130 and 1 on 100. Counting them keeps the test
        // from passing when no button is found.
        EXPECT_EQ(buttons, templateId == 102 ? 3 : templateId == 130 ? 2 : 1);
    }
}

TEST(Accessibility, TabFollowsTheTemplateOrder) {
    struct Case {
        int templateId;
        // Each list repeats the first control at its end, which proves that Tab wraps back round
        // to it.
        std::vector<int> order;  // from the first control, wrapping round
    };
    const Case cases[] = {
        {102, {1000, 1001, 1004, 1005, 1009, 1, 1000}},
        {130, {1015, 1014, 1015}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "template " << c.templateId);
        QtDialogWindow wnd(c.templateId);
        Plain handler(wnd);
        RunModal(wnd, handler, [&] {
            EXPECT_TRUE(Activate(wnd.Widget()));
            std::vector<int> seen;
            // Each step records the focused control and then presses Tab. For template 102, after
            // Quit (id 1) the next Tab must land on 1000 again.
            for (size_t i = 0; i < c.order.size(); ++i) {
                QWidget* focus = QApplication::focusWidget();
                // With no focus widget the loop stops early; `seen` is then shorter than `order`,
                // and the comparison fails.
                if (focus == nullptr) {
                    break;
                }
                // For example, "ctl1009".mid(3) is "1009", which gives 1009; a name that is not a
                // number gives 0.
                seen.push_back(focus->objectName().mid(3).toInt());  // "ctl<id>"
                QTest::keyClick(focus, Qt::Key_Tab);
            }
            EXPECT_EQ(seen, c.order);
            wnd.EndDialog(0);
        });
    }
}

// ---- The window menu without a mouse ----

// True if `menu` offers the About item.
bool OffersAbout(const QMenu* menu) {
    for (const QAction* a : menu->actions()) {
        // The match is exact, including the ampersand and the three dots.
        if (a->text() == Q("&About Tolvane...")) {
            return true;
        }
    }
    return false;
}

TEST(Accessibility, MenuKeysOpenTheWindowMenuFromAnyControl) {
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {
        {"F1", Qt::Key_F1, Qt::NoModifier},
        {"Menu", Qt::Key_Menu, Qt::NoModifier},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier},
    };
    // The six focusable controls of template 102; each key is tried on each of them.
    const int focusOn[] = {1000, 1001, 1004, 1005, 1009, 1};

    QtDialogWindow wnd(102);
    TermiosPort port;
    LoaderDlg dlg(wnd, port);
    RunModal(wnd, dlg, [&] {
        wnd.KillTimer(33);
        EXPECT_TRUE(Activate(wnd.Widget()));
        ASSERT_NE(wnd.SystemMenu(), nullptr);
        for (const auto& k : keys) {
            for (const int id : focusOn) {
                SCOPED_TRACE(::testing::Message() << k.name << " on control " << id);
                // Reactivates the window on every round, because the menu closed in the previous
                // round can still be the active window.
                EXPECT_TRUE(Activate(wnd.Widget()));
                QWidget* control = wnd.Control(id);
                control->setFocus(Qt::TabFocusReason);
                EXPECT_TRUE(control->hasFocus());
                int opened = 0;
                // Posted before keyClick, so it runs inside the menu's own loop. `opened` must end
                // at exactly 1, which proves the key opened one menu and that this check ran.
                QTimer::singleShot(0, [&] {
                    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    ASSERT_NE(menu, nullptr);
                    ++opened;
                    EXPECT_EQ(menu, wnd.SystemMenu());
                    menu->close();
                });
                QTest::keyClick(control, k.key, k.modifiers);  // returns once the menu closed
                EXPECT_EQ(opened, 1);
                // After the key returns, no popup may be left open.
                EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
            }
        }
        wnd.EndDialog(0);
    });
}

TEST(Accessibility, AboutBoxOpensFromTheKeyboard) {
    QtDialogWindow wnd(102);
    TermiosPort port;
    LoaderDlg dlg(wnd, port);
    bool aboutSeen = false;
    RunModal(wnd, dlg, [&] {
        wnd.KillTimer(33);
        EXPECT_TRUE(Activate(wnd.Widget()));
        // The outer timer runs inside the window menu's loop. The inner timer, posted before the
        // keys that pick the item, runs inside the About box's modal loop.
        QTimer::singleShot(0, [&] {
            QWidget* menu = QApplication::activePopupWidget();
            ASSERT_NE(menu, nullptr);
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                ASSERT_NE(box, nullptr);
                aboutSeen = true;
                EXPECT_EQ(box->windowTitle(), Q("Brennic Tolvane"));
                QTest::keyClick(box, Qt::Key_Escape);
            });
            QTest::keyClick(menu, Qt::Key_Down);  // the one item after the separator
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // F1 opens the window menu from control 1009. keyClick returns only after the nested menu
        // and box loops have ended, and only then is the window ended.
        QTest::keyClick(wnd.Control(1009), Qt::Key_F1);
        wnd.EndDialog(0);
    });
    EXPECT_TRUE(aboutSeen);
}

TEST(Accessibility, RightClickOffersTheAboutItemEverywhere) {
    // On the edit its own commands come first; elsewhere the window's menu alone.
    const int on[] = {1000, 1006, 1009, -1};
    QtDialogWindow wnd(102);
    TermiosPort port;
    LoaderDlg dlg(wnd, port);
    RunModal(wnd, dlg, [&] {
        wnd.KillTimer(33);
        for (const int id : on) {
            SCOPED_TRACE(::testing::Message() << "control " << id);
            QWidget* target = id < 0 ? wnd.Widget() : wnd.Control(id);
            bool offered = false;
            QTimer::singleShot(0, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_NE(menu, nullptr);
                offered = OffersAbout(menu);
                if (id == 1000) {
                    // The edit's menu must have more than two actions; on the other targets it
                    // must be the very same object as the window's system menu.
                    EXPECT_GT(menu->actions().size(), 2) << "the edit's own commands";
                } else {
                    EXPECT_EQ(menu, wnd.SystemMenu());
                }
                menu->close();
            });
            const QPoint at = target->rect().center();
            // A Mouse-reason context event at the target's centre, carrying its global position.
            // sendEvent delivers it at once, so the timer posted above fires inside the menu it
            // opens.
            QContextMenuEvent click(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &click);
            EXPECT_TRUE(offered);
        }
        wnd.EndDialog(0);
    });
}

// ---- The open-file dialog ----

TEST(Polish, OpenFileDialogShowsSizeTypeAndDateWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two 327680-byte files in a new temporary folder give the size, type and date columns
    // something to show. The folder is made the current directory and the old one is put back
    // afterwards.
    for (const char* name : {"BRNR15M_V0600.BIN", "BRNR15M_V0400.BIN"}) {
        QFile f(dir.filePath(Q(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(327680));
    }
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    QtDialogWindow wnd(102);
    OpenFileRequest request;
    request.initialName = "BRNR15M*.bin";
    request.filter = "Programs (BRNR15M*.bin)|BRNR15M*.bin||";
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The details view whatever view the last user of a Qt file dialog left.
        dialog->setViewMode(QFileDialog::Detail);
        auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(details, nullptr);
        // Stays false until at least two rows are listed. Then every column from 1 on must be at
        // least as wide as its size hint, and the header's total length must fit inside the
        // viewport, so nothing is cut and nothing scrolls sideways. Column 0 is not checked.
        auto whole = [details] {
            const QModelIndex root = details->rootIndex();
            if (details->model()->rowCount(root) < 2) {
                return false;
            }
            for (int column = 1; column < details->model()->columnCount(root); ++column) {
                if (details->columnWidth(column) <
                    static_cast<QAbstractItemView*>(details)->sizeHintForColumn(column)) {
                    return false;
                }
            }
            return details->header()->length() <= details->viewport()->width();
        };
        // Polls for up to 10 seconds while the dialog lays itself out; the dialog is then rejected
        // whatever the result, and only `checked` carries the outcome.
        checked = QTest::qWaitFor(whole, 10000);
        dialog->reject();
    });
    std::string path;
    std::string name;
    wnd.RunOpenFile(request, path, name);
    QDir::setCurrent(before);
    EXPECT_TRUE(checked) << "a column of the file list is cut short";
}

// The user's Qt configuration as the suite's main() placed it, or empty text.
QByteArray QtConfiguration() {
    // A missing or unreadable file gives an empty array, so "no file" and "an empty file" compare
    // as equal.
    QFile conf(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
               QStringLiteral("/QtProject.conf"));
    return conf.open(QIODevice::ReadOnly) ? conf.readAll() : QByteArray();
}

TEST(Polish, OpenFileDialogLeavesNoSettingsBehind) {
    // Without the suite's own XDG_CONFIG_HOME, browsing would change a configuration outside the
    // suite.
    ASSERT_FALSE(qgetenv("XDG_CONFIG_HOME").isEmpty()) << "main() gives the suite its own";
    auto browse = [] {
        // A new temporary folder on each call, so the folder the dialog could record always
        // differs from any recorded before.
        QTemporaryDir dir;  // a folder never visited before
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QtDialogWindow wnd(102);
        OpenFileRequest request;
        request.filter = "Programs (BRNR15M*.bin)|BRNR15M*.bin||";
        QTimer::singleShot(0, [] {
            // Rejects whatever modal dialog is up; if none is, it does nothing and the call ends
            // on its own terms.
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
        });
        std::string path;
        std::string name;
        wnd.RunOpenFile(request, path, name);
        QDir::setCurrent(before);
    };
    // Qt's file dialog on its own notes the folder it was in...
    const QByteArray untouched = QtConfiguration();
    browse();
    // Proves the plain dialog does change the file; ASSERT stops the test here, so the second half
    // cannot pass with nothing to prevent.
    ASSERT_NE(QtConfiguration(), untouched) << "nothing to prevent: the test shows nothing";

    // ...and with the program's setting it leaves the configuration alone.
    QtDialogWindow::KeepNoSettings();
    // The baseline is taken after KeepNoSettings and after the first browse, so only the second
    // browse is judged.
    const QByteArray kept = QtConfiguration();
    browse();
    EXPECT_EQ(QtConfiguration(), kept);
}

// ---- Stop requests from outside ----

class StopRequestTest : public ::testing::Test {
  protected:
    // Clears the process-wide stop flag after each test, so a flag left by a failing test does not
    // end later windows.
    void TearDown() override { ClearStopRequest(); }
};

TEST_F(StopRequestTest, EndsTheWindowWhateverBoxIsOpen) {
    enum class Open { Nothing, MessageBox, LoadWhat, OpenFile, About, Menu };
    struct Case {
        const char* name;
        Open open;
        // When true, RequestStop is called before the call that would open the box.
        bool stopFirst;  // the stop comes before the box would open
    };
    const Case cases[] = {
        {"the window alone", Open::Nothing, false},
        {"a question", Open::MessageBox, false},
        {"What to Load", Open::LoadWhat, false},
        {"the open-file dialog", Open::OpenFile, false},
        {"the About box", Open::About, false},
        {"the window menu", Open::Menu, false},
        {"a question asked after the stop", Open::MessageBox, true},
        {"What to Load after the stop", Open::LoadWhat, true},
        {"the open-file dialog after the stop", Open::OpenFile, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QtDialogWindow wnd(102);
        // Adds the About item to the window menu, so the Menu case has a menu to open with F1.
        wnd.AppendSystemMenu(16, "&About Tolvane...");
        Plain handler(wnd);
        bool boxShown = false;
        std::string answer;
        const int result = RunModal(wnd, handler, [&] {
            EXPECT_TRUE(Activate(wnd.Widget()));
            if (c.stopFirst) {
                RequestStop(SIGTERM);
            }
            // Once the box is up, the stop arrives.
            QTimer::singleShot(0, [&] {
                boxShown = QApplication::activeModalWidget() != nullptr ||
                           QApplication::activePopupWidget() != nullptr;
                RequestStop(SIGTERM);
            });
            switch (c.open) {
                case Open::Nothing:
                    break;
                case Open::MessageBox:
                    answer = wnd.MessageBox("Identical Versions", MsgButtons::OkCancel) ? "OK"
                                                                                        : "Cancel";
                    break;
                case Open::LoadWhat:
                    answer = std::to_string(wnd.RunLoadWhat());
                    break;
                case Open::OpenFile: {
                    OpenFileRequest request;
                    request.filter = "Programs (BRN15SM*.bin)|BRN15SM*.bin||";
                    std::string path;
                    std::string name;
                    answer = wnd.RunOpenFile(request, path, name) ? "OK" : "Cancel";
                    break;
                }
                case Open::About:
                    wnd.RunAbout();
                    break;
                case Open::Menu:
                    QTest::keyClick(wnd.Widget(), Qt::Key_F1);
                    // After F1 returns, the stop must have closed the menu.
                    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
                    break;
            }
        });
        // Result 2 together with `cancels` at 0 means the window itself ended as Cancel, without
        // calling OnCancel.
        EXPECT_EQ(result, 2) << "ends as Cancel";
        EXPECT_EQ(handler.cancels, 0) << "ended by the window, not by the handler";
        if (c.open != Open::Nothing) {
            EXPECT_EQ(boxShown, !c.stopFirst);
        }
        if (c.open == Open::MessageBox || c.open == Open::OpenFile) {
            // A stopped question reads as false, and so as "Cancel"; a stopped open-file dialog
            // returns false too; RunLoadWhat returns 2. The About box has no answer to check.
            EXPECT_EQ(answer, "Cancel");
        } else if (c.open == Open::LoadWhat) {
            EXPECT_EQ(answer, "2");
        }
        // Cleared after each case, since TearDown runs only once, after all the cases.
        ClearStopRequest();
    }
}

TEST_F(StopRequestTest, AHandlerThatDispatchesEventsRunsToItsEndFirst) {
    // The shape of a load, which looks for the stop itself between frames: the
    // window ends once the handler returns, and does not pull the window away
    // from under it.
    QtDialogWindow wnd(102);
    Plain handler(wnd);
    int frames = 0;
    bool shownToTheEnd = false;
    const int result = RunModal(wnd, handler, [&] {
        // The loop runs inside DoModal's loop, about 40 frames of 10 ms each, and raises SIGINT's
        // stop at frame 5. DispatchPendingEvents processes events on each frame, yet the window
        // must stay visible and `frames` must reach 40, so the stop ends the window only after
        // `act` returns.
        for (frames = 0; frames < 40; ++frames) {
            if (frames == 5) {
                RequestStop(SIGINT);
            }
            wnd.DispatchPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        shownToTheEnd = wnd.Widget()->isVisible();
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(frames, 40);
    EXPECT_TRUE(shownToTheEnd);
}

// The signal numbers the process has a handler for, from /proc.
bool CatchesSignal(pid_t pid, int signalNumber) {
    // Reads the SigCgt line, a hex mask in which bit n-1 stands for signal n. For example,
    // "SigCgt:\t0000000000004000" parses to 0x4000; shifting it right by 14 for SIGTERM (15)
    // leaves bit 1. The result is false if the file cannot be read or has no such line.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signalNumber - 1)) & 1) != 0;
        }
    }
    return false;
}

TEST_F(StopRequestTest, ProgramWaitingForTheUserEndsWith128PlusTheSignal) {
    // Once it has its handlers and has spoken to the unit (or had the time to),
    // the program waits for the user in its window: in "What to Load" when
    // the unit answered in time. The status must not depend on which.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::testing::Message() << "signal " << sig);
        sim::SimUnit unit;
        ASSERT_TRUE(unit.Start());
        // TOLVANE_EXE is the program's path, given to the build as a macro.
        const std::string exe = TOLVANE_EXE;
        std::vector<char*> argv = {const_cast<char*>("tolvane"), nullptr};
        // TOLVANE_COM1 points at the simulated unit only around the spawn; posix_spawn passes
        // environ as it stands at the call, so only the child sees the unit's device path.
        const std::string previous = std::getenv("TOLVANE_COM1") ? std::getenv("TOLVANE_COM1") : "";
        setenv("TOLVANE_COM1", unit.DevicePath().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
        setenv("TOLVANE_COM1", previous.c_str(), 1);
        ASSERT_EQ(spawned, 0) << exe;

        // `handlersSince == deadline` is the marker for "handlers not seen yet". Once they are
        // seen, the program counts as waiting when the unit has had an identity request, or 2
        // seconds later: handlers seen at 1.2 s with no request mean waiting from 3.2 s on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool waiting = false;
        auto handlersSince = deadline;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto now = std::chrono::steady_clock::now();
            if (handlersSince == deadline && CatchesSignal(pid, sig)) {
                handlersSince = now;
            }
            if (handlersSince != deadline && (unit.Snapshot().identityRequests > 0 ||
                                              now - handlersSince > std::chrono::seconds(2))) {
                waiting = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(waiting) << "the program did not start within 60 s";
        // Gives the program a further 300 ms before the signal is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, sig);

        int status = 0;
        bool exited = false;
        // Waits up to 30 seconds past the start-up deadline, up to 90 seconds after the spawn in
        // all.
        while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30)) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A program still running is killed and reaped, so no child outlives the test.
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // The unit is stopped before the ASSERTs, which return early on failure.
        unit.Stop();
        ASSERT_TRUE(exited) << "the program did not end after the signal";
        // WIFEXITED is true only when the program called exit; a death from the signal itself
        // fails here.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the program";
        // For example, SIGTERM (15) gives 143, SIGINT (2) gives 130 and SIGHUP (1) gives 129.
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    }
}

}  // namespace
}  // namespace tolvane
