/*
 * Tests QtDialogWindow with Google Test. It builds widgets from numbered dialog templates, runs
 * them under a handler inside a real modal loop, and checks controls, texts, sizes, events,
 * timers, message boxes and the open-file dialog. Most actions are queued on zero-delay
 * single-shot timers, so they run only after DoModal or a nested dialog has started its event
 * loop. RunModal adds a watchdog that ends a dialog that hangs. Recorder logs what reaches a
 * handler, while other tests use LoaderDlg with a TermiosPort to inspect the initialised main
 * dialog.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/LoaderDlg.h"
#include "platform/posix/TermiosPort.h"
#include "ui/qt/QtDialogWindow.h"
#include "res/Resource.h"
#include "sim/SimUnit.h"

namespace tolvane {
namespace {

// Runs `act` once the modal loop has started; a dialog left open fails the test.
int RunModal(QtDialogWindow& wnd, DialogHandler& handler, const std::function<void()>& act) {
    // A zero-delay timer fires only once an event loop spins, so act runs inside DoModal's loop
    // after the dialog is shown as modal, not before.
    QTimer::singleShot(0, act);
    // The watchdog lives on this stack frame and stops when RunModal returns. If act never ends
    // the dialog within 20 seconds, it records a failure and forces the dialog shut with -99, so a
    // hang becomes a failed test instead of a stuck run.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&wnd] {
        ADD_FAILURE() << "the dialog did not end";
        wnd.EndDialog(-99);
    });
    watchdog.start(20000);
    // Returns whatever value the handler, act or the watchdog passed to EndDialog.
    return wnd.DoModal(handler);
}

// Acts on the modal dialog that is open once the event loop runs next.
void OnNextModal(const std::function<void(QWidget*)>& act) {
    // act is captured by value because OnNextModal returns before the timer fires. When a blocking
    // dialog call follows this, the timer runs inside that dialog's own loop, where
    // activeModalWidget is the new dialog.
    QTimer::singleShot(0, [act] {
        QWidget* modal = QApplication::activeModalWidget();
        // ASSERT_NE here returns only from the lambda; the failure is still recorded and act is
        // skipped.
        ASSERT_NE(modal, nullptr);
        act(modal);
    });
}

// A handler that records what reaches it.
struct Recorder : DialogHandler {
    explicit Recorder(DialogWindow& w) : wnd(w) {}
    // Held by reference, so the window must outlive the recorder; OnOK and OnCancel use it to end
    // the modal loop.
    DialogWindow& wnd;
    // Pairs of control number and notification code, kept in arrival order.
    std::vector<std::pair<int, int>> commands;
    std::vector<int> timers;
    std::vector<int> sysCommands;
    int oks = 0;
    int cancels = 0;
    std::function<void(int, int)> onCommand;
    std::function<void(int)> onTimer;

    bool OnInitDialog() override { return true; }
    void OnCommand(int id, int notification) override {
        commands.emplace_back(id, notification);
        if (onCommand) {
            onCommand(id, notification);
        }
    }
    void OnTimer(int id) override {
        timers.push_back(id);
        if (onTimer) {
            onTimer(id);
        }
    }
    void OnSysCommand(int command) override { sysCommands.push_back(command); }
    void OnOK() override {
        ++oks;
        wnd.EndDialog(1);
    }
    void OnCancel() override {
        ++cancels;
        wnd.EndDialog(2);
    }
};

// Reads the literal as UTF-8, so comparisons with widget texts use the same encoding.
QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// ---- Controls from the templates ----

struct ControlCase {
    // The template number passed to the QtDialogWindow constructor.
    int templateId;
    int id;
    // Checked with QObject::inherits, so a subclass of this class also passes.
    const char* className;
    const char* text;  // lists: the items joined with '\n'
};

// Every numbered control of the three templates, with its widget class and starting text; an empty
// text means the control starts blank. Control 1 appears in two templates with different texts, so
// numbers only identify a control within one template.
constexpr ControlCase kControls[] = {
    {102, 1000, "QLineEdit", ""},
    {102, 1001, "QPushButton", "..."},
    {102, 1002, "QLabel", "<File Firm>"},
    {102, 1003, "QLabel", "<File Version>"},
    {102, 1004, "QComboBox", "COM 1\nCOM 2\nCOM 3\nCOM 4\nCOM 5\nCOM 6\nCOM 7\nCOM 8"},
    {102, 1005, "QComboBox", "115200\n57600\n38400\n19200\n9600"},
    {102, 1006, "QLabel", "<Status>"},
    {102, 1007, "QLabel", "<Firmware>"},
    {102, 1008, "QLabel", "<Version>"},
    {102, 1009, "QPushButton", "Connect"},
    {102, 1010, "QProgressBar", ""},
    {102, 1011, "QLabel", "<Main Status>"},
    {102, 1, "QPushButton", "Quit"},
    {102, 1013, "QLabel", ""},
    {102, 1012, "QLabel", "<Unit>"},
    {100, 1017, "QLabel", ""},
    {100, 1016, "QLabel", "Tolvane Version 1.1"},
    {100, 1, "QPushButton", "OK"},
    {130, 1015, "QPushButton", "OK"},
    {130, 1014, "QPushButton", ""},
};

// Builds a fresh window for each case, so no state carries over between controls. Combo boxes are
// compared by their item lists, must start with no selection and must not be editable; every other
// control must report exactly its template text.
TEST(QtDialogWindow, BuildsEveryNumberedControlOfTheTemplates) {
    for (const auto& c : kControls) {
        SCOPED_TRACE(::testing::Message() << "template " << c.templateId << " control " << c.id);
        QtDialogWindow wnd(c.templateId);
        QWidget* w = wnd.Control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.className)) << w->metaObject()->className();
        EXPECT_TRUE(wnd.IsItemEnabled(c.id));
        EXPECT_TRUE(w->isEnabled());
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) {
                items << combo->itemText(i);
            }
            EXPECT_EQ(items.join(QLatin1Char('\n')), Q(c.text));
            // -1 means no item is selected; a freshly built template selects nothing.
            EXPECT_EQ(wnd.GetCurSel(c.id), -1);
            EXPECT_FALSE(combo->isEditable());
        } else {
            EXPECT_EQ(wnd.GetItemText(c.id), c.text);
        }
    }
}

// Unnumbered controls have a negative template id and are reachable only through Items(). Their
// visible texts are gathered into a set, so order and repeats do not matter.
TEST(QtDialogWindow, UnnumberedControlsShowTheirTemplateTexts) {
    struct Case {
        int templateId;
        std::set<QString> texts;
    };
    const Case cases[] = {
        {102,
         {Q("File to Load"), Q("Serial Port"), Q("Speed"), Q("Status:"), Q("Firmware:"),
          Q("Version:"), Q("Unit:"), Q("")}},
        {100, {Q("Copyright (C) 2026 Brennic")}},
        {130, {Q("Load New Program Version"), Q("Load New Preset File"), Q("")}},
    };
    for (const auto& c : cases) {
        QtDialogWindow wnd(c.templateId);
        std::set<QString> texts;
        for (const auto& item : wnd.Items()) {
            // Numbered controls are skipped, since the test above covers them.
            if (item.tpl->id >= 0) {
                continue;
            }
            if (auto* label = qobject_cast<QLabel*>(item.widget)) {
                texts.insert(label->text());
            } else if (auto* box = qobject_cast<QGroupBox*>(item.widget)) {
                texts.insert(box->title());
            } else {
                // An empty string in an expected set can come from this branch or from a label
                // with no text.
                texts.insert(QString());
            }
        }
        EXPECT_EQ(texts, c.texts) << "template " << c.templateId;
    }
}

TEST(QtDialogWindow, ShapesFollowTheTemplates) {
    QtDialogWindow wnd(102);
    EXPECT_EQ(wnd.GetTitle(), "OEM Tolvane");
    // MapDialogRect turns template units into pixels; equal minimum and maximum sizes mean the
    // window cannot be resized.
    const QRect size = QtDialogWindow::MapDialogRect(0, 0, 435, 214);
    EXPECT_EQ(wnd.Widget()->minimumSize(), size.size());
    EXPECT_EQ(wnd.Widget()->maximumSize(), size.size());

    auto* status = qobject_cast<QLabel*>(wnd.Control(1006));
    ASSERT_NE(status, nullptr);
    // The status field is a sunken panel with centred text, while the file field stays
    // left-aligned.
    EXPECT_EQ(status->frameShape(), QFrame::Panel);
    EXPECT_EQ(status->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(status->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    auto* fileFirm = qobject_cast<QLabel*>(wnd.Control(1002));
    ASSERT_NE(fileFirm, nullptr);
    EXPECT_EQ(fileFirm->alignment(), Qt::AlignLeft | Qt::AlignVCenter);

    auto* bar = qobject_cast<QProgressBar*>(wnd.Control(1010));
    ASSERT_NE(bar, nullptr);
    // The bar starts at 0..100 with its percentage text hidden.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_FALSE(bar->isTextVisible());

    // A "<...>" placeholder is plain text, not markup that would hide it.
    EXPECT_EQ(status->textFormat(), Qt::PlainText);

    // In this template, button 1015 carries a picture, so its text must be empty even though it is
    // a push button.
    QtDialogWindow loadWhat(130);
    auto* preset = qobject_cast<QPushButton*>(loadWhat.Control(1015));
    ASSERT_NE(preset, nullptr);
    EXPECT_TRUE(preset->text().isEmpty()) << "a picture button shows no text";
}

// Uses font metrics to check that every non-empty label and button text fits its widget in width
// and height. It also checks the longest strings placed into fields at run time.
TEST(QtDialogWindow, NoTextIsClipped) {
    // Template texts, and texts the loader puts into the fields.
    struct Extra {
        int templateId;
        int id;
        const char* text;
    };
    const Extra extras[] = {
        {102, 1002, " Firmware: 65535"},
        {102, 1003, " Version: ABCDE \\ 65535"},
        {102, 1003, " Incorrect Preset File"},
        {102, 1006, " No Connection"},
        {102, 1006, " Connected"},
        {102, 1008, " R15v01 / 16383"},
        {102, 1011, "Writing Block 131072 of 131072"},
        {102, 1011, "Unable to Open Com port"},
        {102, 1011, "User Aborted Operation"},
        {102, 1012, "Korvel OEM"},
        {100, 1016, "Brennic Tolvane  V 1.50"},
    };
    // horizontalAdvance is the pixel width of the text in the widget's font. contentsRect excludes
    // the frame, so a sunken panel has less room than its geometry.
    auto fits = [](QWidget* w, const QString& text) {
        const QFontMetrics fm(w->font());
        const QRect room = w->contentsRect();
        return fm.horizontalAdvance(text) <= room.width() && fm.height() <= room.height();
    };
    // Each template is built once and measured for its own texts and for the extras listed for it.
    for (const int templateId : {100, 102, 130}) {
        QtDialogWindow wnd(templateId);
        for (const auto& item : wnd.Items()) {
            if (auto* label = qobject_cast<QLabel*>(item.widget);
                label && !label->text().isEmpty()) {
                EXPECT_TRUE(fits(label, label->text())) << label->text().toStdString();
            }
            if (auto* button = qobject_cast<QPushButton*>(item.widget);
                button && !button->text().isEmpty()) {
                EXPECT_TRUE(fits(button, button->text())) << button->text().toStdString();
            }
        }
        for (const auto& e : extras) {
            if (e.templateId == templateId) {
                // Extras are matched by template, so a string listed for one template is measured
                // only in that template's window.
                EXPECT_TRUE(fits(wnd.Control(e.id), Q(e.text))) << e.text;
            }
        }
    }
}

// ---- The main dialog with its real handler ----

TEST(QtDialogWindow, MainDialogAfterInitialisation) {
    // Runs LoaderDlg's initialisation inside the modal loop and checks the state it leaves. That
    // covers the title, icon, first item selected in both combo boxes, banner picture, focus in
    // the file edit, and which numbered controls get the pale fill.
    QtDialogWindow wnd(102);
    TermiosPort port;
    LoaderDlg dlg(wnd, port);
    // Numbered controls that must have the pale filled background; every other numbered control
    // must not.
    const std::set<int> yellow = {1002, 1003, 1006, 1007, 1008, 1011, 1012};
    RunModal(wnd, dlg, [&] {
        EXPECT_EQ(wnd.GetTitle(), "Brennic Tolvane  V 1.50");
        EXPECT_EQ(wnd.Widget()->windowTitle(), Q("Brennic Tolvane  V 1.50"));
        EXPECT_FALSE(wnd.Widget()->windowIcon().isNull());
        EXPECT_EQ(wnd.GetCurSel(1004), 0);
        EXPECT_EQ(wnd.GetCurSel(1005), 0);
        EXPECT_EQ(wnd.GetItemText(1004), "COM 1");
        auto* banner = qobject_cast<QLabel*>(wnd.Control(1013));
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->pixmap().size(), QSize(320, 103));
        EXPECT_EQ(wnd.Widget()->focusWidget(), wnd.Control(1000));

        for (const auto& item : wnd.Items()) {
            if (item.tpl->id < 0) {
                continue;
            }
            QWidget* w = item.widget;
            // A control counts as pale only if it fills its background and that role's colour is
            // exactly this RGB value, so a palette change without autoFillBackground does not
            // count.
            const bool pale = w->autoFillBackground() &&
                              w->palette().color(w->backgroundRole()) == QColor(255, 255, 200);
            EXPECT_EQ(pale, yellow.count(item.tpl->id) == 1) << "control " << item.tpl->id;
        }
        // The result is not checked here, but without this call the watchdog would fire and fail
        // the test.
        wnd.EndDialog(7);
    });
}

// Each case gets a new window, port and handler. Escape and the close box must end the dialog with
// 2, and Enter with 1.
TEST(QtDialogWindow, KeysAndCloseBoxEndTheMainDialog) {
    struct Case {
        const char* action;
        int result;
    };
    const Case cases[] = {{"escape", 2}, {"enter", 1}, {"close", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        QtDialogWindow wnd(102);
        TermiosPort port;
        LoaderDlg dlg(wnd, port);
        const int result = RunModal(wnd, dlg, [&] {
            const std::string action = c.action;
            if (action == "escape") {
                // The key goes to the focus widget, as a user's keystroke would.
                QTest::keyClick(wnd.Widget()->focusWidget(), Qt::Key_Escape);
            } else if (action == "enter") {
                // The focus is on the edit box: no push button has it, so Enter is OK.
                QTest::keyClick(wnd.Widget()->focusWidget(), Qt::Key_Return);
            } else {
                // close() sends a close event, the same path the title-bar close box takes.
                wnd.Widget()->close();
            }
        });
        EXPECT_EQ(result, c.result);
    }
}

// The system menu must hold a leading separator and exactly one action; triggering that action
// opens the About box as a nested modal dialog.
TEST(QtDialogWindow, ContextMenuItemOpensTheAboutBox) {
    QtDialogWindow wnd(102);
    TermiosPort port;
    LoaderDlg dlg(wnd, port);
    bool aboutSeen = false;
    RunModal(wnd, dlg, [&] {
        QMenu* menu = wnd.SystemMenu();
        ASSERT_NE(menu, nullptr);
        QAction* about = nullptr;
        // Keeps the only non-separator action and fails if a second one turns up.
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) {
                EXPECT_EQ(about, nullptr) << "one item only";
                about = a;
            }
        }
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->text(), Q("&About Tolvane..."));
        EXPECT_TRUE(menu->actions().front()->isSeparator());

        // Queued before trigger, so the timer fires inside the About box's own loop, where that
        // box is the active modal widget.
        OnNextModal([&](QWidget* box) {
            aboutSeen = true;
            EXPECT_EQ(box->windowTitle(), Q("Brennic Tolvane"));
            // Controls carry the object name "ctl" followed by their template number.
            auto* version = box->findChild<QLabel*>(QStringLiteral("ctl1016"));
            ASSERT_NE(version, nullptr);
            EXPECT_EQ(version->text(), Q("Brennic Tolvane  V 1.50"));
            QTest::keyClick(box, Qt::Key_Escape);
        });
        about->trigger();  // returns once the About box has closed
        wnd.EndDialog(0);
    });
    EXPECT_TRUE(aboutSeen);
}

// RunAbout needs neither a handler nor an outer modal loop. The About box must start with focus on
// its control 1, and Enter there closes it so RunAbout can return.
TEST(QtDialogWindow, AboutBoxEndsWithEnterOnItsOkButton) {
    QtDialogWindow wnd(102);
    bool seen = false;
    OnNextModal([&](QWidget* box) {
        seen = true;
        EXPECT_EQ(box->windowTitle(), Q("Brennic Tolvane"));
        EXPECT_TRUE(box->isModal());
        ASSERT_NE(box->focusWidget(), nullptr);
        EXPECT_EQ(box->focusWidget()->objectName(), Q("ctl1"));
        QTest::keyClick(box->focusWidget(), Qt::Key_Return);
    });
    wnd.RunAbout();
    EXPECT_TRUE(seen);
}

// RunLoadWhat must return 0 for a click on picture button 1014 and 2 for every other way out.
// Enter also gives 2 because the initial focus is on button 1015.
TEST(QtDialogWindow, WhatToLoadResults) {
    struct Case {
        const char* action;
        int result;
    };
    const Case cases[] = {
        {"click 1014", 0}, {"click 1015", 2}, {"enter", 2}, {"escape", 2}, {"close", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        QtDialogWindow wnd(102);
        OnNextModal([&](QWidget* dialog) {
            EXPECT_EQ(dialog->windowTitle(), Q("What to Load"));
            auto* program = dialog->findChild<QPushButton*>(QStringLiteral("ctl1014"));
            auto* preset = dialog->findChild<QPushButton*>(QStringLiteral("ctl1015"));
            ASSERT_NE(program, nullptr);
            ASSERT_NE(preset, nullptr);
            // The focus starts on button 1015, which is why Enter below gives the same result as
            // clicking it.
            EXPECT_EQ(dialog->focusWidget(), preset);
            EXPECT_EQ(program->iconSize(), QSize(48, 48));
            EXPECT_FALSE(program->icon().isNull());
            EXPECT_FALSE(preset->icon().isNull());
            const std::string action = c.action;
            if (action == "click 1014") {
                program->click();
            } else if (action == "click 1015") {
                preset->click();
            } else if (action == "enter") {
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            } else if (action == "escape") {
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
            } else {
                dialog->close();
            }
        });
        // The OnNextModal timer queued above runs inside this call's loop.
        EXPECT_EQ(wnd.RunLoadWhat(), c.result);
    }
}

// ---- Events and the modal loop ----

TEST(QtDialogWindow, EventsReachTheHandler) {
    // Checks that only user actions produce command notifications, that a disabled button sends
    // nothing, and that a timer can be killed from inside its own tick.
    QtDialogWindow wnd(102);
    Recorder rec(wnd);
    // On the third tick the timer is killed and OK is clicked 150 ms later. The wait gives a timer
    // that is still running time to tick again, which would show as a fourth entry.
    rec.onTimer = [&](int id) {
        if (rec.timers.size() == 3) {
            wnd.KillTimer(id);  // from inside its own tick
            QTimer::singleShot(150, [&] {
                qobject_cast<QPushButton*>(wnd.Control(1))->click();  // the OK command
            });
        }
    };
    const int result = RunModal(wnd, rec, [&] {
        wnd.SetCurSel(1004, 2);  // from code: no notification
        EXPECT_EQ(wnd.GetCurSel(1004), 2);
        // Index 8 is past the last of the eight port items; the selection becomes -1 rather than
        // being clamped to 7.
        wnd.SetCurSel(1004, 8);
        EXPECT_EQ(wnd.GetCurSel(1004), -1);
        wnd.SetCurSel(1005, 1);
        EXPECT_TRUE(rec.commands.empty());
        // Down moves the selection from index 1 to 2. It is the only selection change here that
        // reaches the handler, as CBN_SELCHANGE.
        QTest::keyClick(wnd.Control(1005), Qt::Key_Down);  // the user picks the next speed
        EXPECT_EQ(wnd.GetCurSel(1005), 2);
        EXPECT_EQ(wnd.GetItemText(1005), "38400");

        // Sends BN_CLICKED for 1009, the second and last recorded command.
        qobject_cast<QPushButton*>(wnd.Control(1009))->click();
        wnd.EnableItem(1001, false);
        EXPECT_FALSE(wnd.IsItemEnabled(1001));
        qobject_cast<QPushButton*>(wnd.Control(1001))->click();  // disabled: nothing
        // Timer 5 ticks every 10 ms until the onTimer hook stops it on its third tick.
        wnd.SetTimer(5, 10);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rec.oks, 1);
    // Exactly two commands arrive: the clicks on disabled 1001 and on OK add none, since OK
    // reaches OnOK instead of OnCommand.
    const std::vector<std::pair<int, int>> commands = {{1005, res::CBN_SELCHANGE},
                                                       {1009, res::BN_CLICKED}};
    EXPECT_EQ(rec.commands, commands);
    EXPECT_EQ(rec.timers, (std::vector<int>{5, 5, 5}));
}

// A handler loop runs 50 blocks and calls DispatchPendingEvents once per block. A nested About box
// opened at block 5 must open and close within that block. A close event posted at block 10 must
// not cut the loop short; the dialog ends with cancel, result 2, only after the handler returns.
TEST(QtDialogWindow, CloseDuringALongHandlerEndsTheDialogWhenItReturns) {
    // The shape of a load: a handler that dispatches events once per block.
    QtDialogWindow wnd(102);
    Recorder rec(wnd);
    int blocks = 0;
    int aboutOpenedAt = -1;
    int aboutClosedAt = -1;
    std::vector<int> counts;
    // onDispatch receives a running count of DispatchPendingEvents calls, expected to run from 1
    // to 50.
    wnd.onDispatch = [&](int count) { counts.push_back(count); };
    // Gives the bare window the same system-menu entry the main dialog shows.
    wnd.AppendSystemMenu(16, "&About Tolvane...");
    rec.onCommand = [&](int id, int) {
        if (id != 1009) {
            return;
        }
        for (blocks = 0; blocks < 50; ++blocks) {
            if (blocks == 5) {
                // The user opens the About box; it holds the loop until closed.
                QTimer::singleShot(0, [&] {
                    aboutOpenedAt = blocks;
                    OnNextModal([&](QWidget* box) {
                        aboutClosedAt = blocks;
                        QTest::keyClick(box, Qt::Key_Escape);
                    });
                    wnd.RunAbout();
                });
            }
            if (blocks == 10) {
                // The event is posted, not sent, so it is delivered by a later dispatch inside the
                // loop.
                QCoreApplication::postEvent(wnd.Widget(), new QCloseEvent);
            }
            wnd.DispatchPendingEvents();
        }
    };
    const int result =
        RunModal(wnd, rec, [&] { qobject_cast<QPushButton*>(wnd.Control(1009))->click(); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(rec.cancels, 1);
    EXPECT_EQ(blocks, 50) << "the close request did not cut the loop short";
    ASSERT_EQ(counts.size(), 50u);
    EXPECT_EQ(counts.front(), 1);
    EXPECT_EQ(counts.back(), 50);
    EXPECT_EQ(aboutOpenedAt, 5);
    EXPECT_EQ(aboutClosedAt, 5);
}

// Positions beyond the range are clamped to the maximum, e.g. 9999 in 0..2560 reads back as 2560.
TEST(QtDialogWindow, ProgressStaysInItsRange) {
    QtDialogWindow wnd(102);
    auto* bar = qobject_cast<QProgressBar*>(wnd.Control(1010));
    ASSERT_NE(bar, nullptr);
    wnd.SetProgressRange(1010, 0, 2560);
    wnd.SetProgressPos(1010, 1000);
    EXPECT_EQ(bar->value(), 1000);
    wnd.SetProgressPos(1010, 9999);
    EXPECT_EQ(bar->value(), 2560);
    wnd.SetProgressRange(1010, 0, 0);  // no blocks: an empty bar, not a busy indicator
    // QProgressBar shows a busy indicator when minimum and maximum are both 0, so the window must
    // keep the maximum above the minimum.
    EXPECT_GT(bar->maximum(), bar->minimum());
}

TEST(QtDialogWindow, TextsToolTipsAndPictures) {
    QtDialogWindow wnd(102);
    // The std::string holds 13 bytes including an embedded NUL; only the part before the NUL is
    // kept.
    wnd.SetItemText(1011, std::string("All Done\0junk", 13));
    EXPECT_EQ(wnd.GetItemText(1011), "All Done");
    wnd.SetItemText(1009, "Load Now");
    EXPECT_EQ(qobject_cast<QPushButton*>(wnd.Control(1009))->text(), Q("Load Now"));
    wnd.SetItemToolTip(1006, "Permission denied: /dev/ttyUSB0");
    EXPECT_EQ(wnd.Control(1006)->toolTip(), Q("Permission denied: /dev/ttyUSB0"));
    // The tooltip for item 1 of the port list is stored in that item's ToolTipRole data, not on
    // the combo box itself.
    wnd.SetListItemToolTip(1004, 1, "/dev/ttyUSB1");
    EXPECT_EQ(qobject_cast<QComboBox*>(wnd.Control(1004))->itemData(1, Qt::ToolTipRole).toString(),
              Q("/dev/ttyUSB1"));
    // Numbers the template does not have change nothing.
    wnd.SetItemText(4242, "x");
    EXPECT_EQ(wnd.GetItemText(4242), "");
    // An unknown number reads back as empty text and as disabled.
    EXPECT_FALSE(wnd.IsItemEnabled(4242));
}

// ---- Message boxes and the open-file dialog ----

TEST(QtDialogWindow, MessageBoxAsksWithTheProgramNameAndQuestionIcon) {
    // Escape on an OK/Cancel box counts as a no answer. The title must be the program's name,
    // which in this run is the test executable's name.
    struct Case {
        MsgButtons buttons;
        QMessageBox::StandardButton press;  // NoButton: Escape
        bool answer;
    };
    const Case cases[] = {
        {MsgButtons::OkCancel, QMessageBox::Ok, true},
        {MsgButtons::OkCancel, QMessageBox::Cancel, false},
        {MsgButtons::OkCancel, QMessageBox::NoButton, false},
        {MsgButtons::Ok, QMessageBox::Ok, true},
    };
    for (const auto& c : cases) {
        QtDialogWindow wnd(102);
        OnNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), Q("tolvane_qt_tests"));
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->text(), Q("Unit has later Version.\n Load OLD? (Not Recomended!)"));
            // A Cancel button must exist exactly when OkCancel was requested.
            EXPECT_EQ(box->button(QMessageBox::Cancel) != nullptr,
                      c.buttons == MsgButtons::OkCancel);
            if (c.press == QMessageBox::NoButton) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                box->button(c.press)->click();
            }
        });
        EXPECT_EQ(
            wnd.MessageBox("Unit has later Version.\n Load OLD? (Not Recomended!)", c.buttons),
            c.answer);
    }
}

// The names the open-file dialog lists, once its folder has been read.
QStringList ListedNames(QFileDialog* dialog) {
    // The file dialog reads its folder asynchronously, so this polls every 20 ms, up to 250 times
    // (about five seconds), until the list view has rows. Names are sorted so listing order does
    // not matter, and a dialog with no view named listView yields an empty list.
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (view == nullptr) {
        return names;
    }
    // Stops at the first poll that finds any rows; an empty folder keeps polling until the limit.
    for (int tries = 0; tries < 250 && names.isEmpty(); ++tries) {
        QTest::qWait(20);
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
            names << view->model()->index(r, 0, root).data().toString();
        }
    }
    names.sort();
    return names;
}

// Creates four empty files and makes the temporary folder current. The non-native dialog must list
// only the two names matching the pattern in either letter case, return an absolute path plus the
// bare name, and leave the current folder where the file was chosen.
TEST(QtDialogWindow, OpenFileDialogFiltersWithoutCaseAndKeepsTheFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"brn15sm_v2.bin", "BRN15SM_A.BIN", "BRNR15M_X.BIN", "notes.txt"}) {
        QFile f(dir.filePath(Q(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    QtDialogWindow wnd(102);
    OpenFileRequest request;
    request.defaultExt = "bin";
    request.initialName = "BRN15SM*.bin";
    // Description and pattern are separated by bars and the list ends with a double bar; with one
    // pair, the type combo must hold exactly one entry.
    request.filter = "Programs (BRN15SM*.bin)|BRN15SM*.bin||";
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->defaultSuffix(), Q("bin"));
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        ASSERT_EQ(types->count(), 1);
        EXPECT_EQ(types->itemText(0), Q("Programs (BRN15SM*.bin)"));
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nameBox, nullptr);
        EXPECT_EQ(nameBox->text(), Q("BRN15SM*.bin"));
        EXPECT_EQ(ListedNames(dialog), (QStringList{Q("BRN15SM_A.BIN"), Q("brn15sm_v2.bin")}));
        nameBox->setText(Q("brn15sm_v2.bin"));    // typed: the box has the focus
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the choice
    });
    std::string path;
    std::string name;
    const bool ok = wnd.RunOpenFile(request, path, name);
    const QString after = QDir::currentPath();
    // Restored before the checks below, so a failed expectation cannot leave the process in the
    // temporary folder.
    QDir::setCurrent(before);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Q(path.c_str()), QDir(dir.path()).absoluteFilePath(Q("brn15sm_v2.bin")));
    EXPECT_EQ(name, "brn15sm_v2.bin");
    // Choosing a file leaves the current folder set to that file's folder.
    EXPECT_EQ(after, dir.path());
}

// Patterns that begin with spaces must appear unchanged in the type list. Rejecting the dialog
// must return false and leave both output strings untouched.
TEST(QtDialogWindow, OpenFileDialogShowsTheGenericPrefixAndCancelsCleanly) {
    QtDialogWindow wnd(102);
    OpenFileRequest request;
    request.defaultExt = "bin";
    request.initialName = "  R*.bin";
    request.filter = "Presets (  R*.bin)|  R*.bin||";
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        EXPECT_EQ(types->itemText(0), Q("Presets (  R*.bin)"));
        dialog->reject();
    });
    std::string path = "unchanged";
    std::string name = "unchanged";
    EXPECT_FALSE(wnd.RunOpenFile(request, path, name));
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(name, "unchanged");
}

// ---- Diagnostics a person can act on ----

TEST(QtDialogWindow, PortToolTipsNameTheDeviceAndWhyItDidNotOpen) {
    // Starts a simulated unit, maps COM 1 to its device path and COM 2 to a path that does not
    // exist. The variables are set before LoaderDlg is built, so its port list sees them.
    sim::SimUnit unit;
    ASSERT_TRUE(unit.Start());
    setenv("TOLVANE_COM1", unit.DevicePath().c_str(), 1);
    setenv("TOLVANE_COM2", "/dev/tolvane-missing", 1);
    QtDialogWindow wnd(102);
    TermiosPort port;
    LoaderDlg dlg(wnd, port);
    RunModal(wnd, dlg, [&] {
        auto* ports = qobject_cast<QComboBox*>(wnd.Control(1004));
        ASSERT_NE(ports, nullptr);
        // Each port item's tooltip names the device it opens; the combo box's own tooltip follows
        // the selected item.
        const QString first = ports->itemData(0, Qt::ToolTipRole).toString();
        const QString second = ports->itemData(1, Qt::ToolTipRole).toString();
        EXPECT_TRUE(first.contains(Q("COM 1 opens ") + QString::fromStdString(unit.DevicePath())))
            << first.toStdString();
        EXPECT_TRUE(second.contains(Q("/dev/tolvane-missing"))) << second.toStdString();
        EXPECT_TRUE(second.contains(Q("not present"))) << second.toStdString();
        EXPECT_EQ(ports->toolTip(), first);

        // The user picks COM 2, whose device is missing.
        wnd.SetCurSel(1004, 1);
        // Called directly because SetCurSel from code sends no notification to the handler.
        dlg.OnPortSettingsChanged();
        EXPECT_EQ(wnd.GetItemText(1011), "Unable to Open Com port");
        const QString why = wnd.Control(1011)->toolTip();
        EXPECT_TRUE(why.contains(Q("No such device: /dev/tolvane-missing"))) << why.toStdString();
        EXPECT_EQ(ports->toolTip(), second);

        // Back on COM 1 the unit answers and the explanation goes.
        wnd.SetCurSel(1004, 0);
        dlg.OnPortSettingsChanged();
        EXPECT_EQ(wnd.GetItemText(1011), "Good Response");
        EXPECT_TRUE(wnd.Control(1011)->toolTip().isEmpty());
        wnd.KillTimer(33);
        wnd.EndDialog(0);
    });
    // Closes the port and removes both variables so that later tests see neither.
    port.Close();
    unsetenv("TOLVANE_COM2");
    unsetenv("TOLVANE_COM1");
}

}  // namespace
}  // namespace tolvane
