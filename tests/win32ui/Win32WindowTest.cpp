// The Win32 window in the test's own process, under Wine: the dialogs made
// from the templates, the command line, and how the window's own loop, timer,
// colours and menu commands reach the dialog's handlers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/StopRequest.h"
#include "res/DialogTemplates.h"
#include "res/Resource.h"
#include "ui/win32/WideArguments.h"
#include "ui/win32/Win32DialogWindow.h"
#include "ui/win32/Win32Headers.h"

namespace tolvane {
namespace {

TEST(Win32ArgumentText, SkipsTheProgramsNameQuotedOrNotAndTheWhiteSpaceAfterIt) {
    struct Case {
        const wchar_t* commandLine;
        const char* args;
    };
    // Each case pairs a whole command line with the argument text expected after the program's
    // name. The last expected string is split into two literals because a hex escape such as \xBC
    // would otherwise swallow the following hex digit "f". The wide characters U+00FC and U+00DF
    // come back as their two-byte UTF-8 forms, so the result is UTF-8 rather than a narrowed copy.
    const Case cases[] = {
        {L"tolvane.exe - c1 s0 fZ:\\a.bin", "- c1 s0 fZ:\\a.bin"},
        {L"\"C:\\Program Files\\tolvane.exe\"  \t c2", "c2"},
        {L"\"C:\\Program Files\\tolvane.exe\" fC:\\my s2\\a.bin", "fC:\\my s2\\a.bin"},
        {L"tolvane.exe", ""},
        {L"\"C:\\x y\\tolvane.exe\"", ""},
        // A quote that never closes: everything is the name.
        {L"\"C:\\x y\\tolvane.exe c1", ""},
        // Every character up to 0x20 is white space here, control characters too.
        {L"tolvane.exe\t\x01\x1F c3", "c3"},
        // Blanks at the end stay: they belong to the path of the f option.
        {L"t.exe  fZ:\\a.bin  ", "fZ:\\a.bin  "},
        // The name ends at the first blank even right before a quote.
        {L"t.exe\"x\" c4", "c4"},
        {L"t.exe fZ:\\Pr\u00FCfung\\\u00DF.bin",
         "fZ:\\Pr\xC3\xBC"
         "fung\\\xC3\x9F.bin"},
    };
    for (const Case& c : cases) {
        // The result is compared as a string, so embedded blanks and trailing blanks count.
        EXPECT_EQ(win::ArgumentText(c.commandLine), c.args);
    }
    // A null command line gives empty text instead of being dereferenced.
    EXPECT_EQ(win::ArgumentText(nullptr), "");
}

// A dialog handler whose steps are given by the test.
class ScriptedHandler : public DialogHandler {
  public:
    // The handler keeps a reference to the window so that OnOK and OnCancel can end the dialog.
    // Each test declares the window before the handler, so the window outlives it.
    explicit ScriptedHandler(Win32DialogWindow& wnd) : m_wnd(wnd) {}

    std::function<void()> onInit;
    std::function<void(int)> onTimer;
    std::function<std::int64_t(int)> onCtlColor;
    // Holds one string per command, timer, system command, OK and Cancel, in call order. Tests
    // compare the whole vector, so an extra or reordered call fails. OnInitDialog and OnCtlColor
    // add nothing here.
    std::vector<std::string> events;

    bool OnInitDialog() override {
        if (onInit) {
            onInit();
        }
        return true;
    }
    void OnCommand(int controlId, int notification) override {
        events.push_back("command " + std::to_string(controlId) + " " +
                         std::to_string(notification));
    }
    void OnTimer(int timerId) override {
        events.push_back("timer " + std::to_string(timerId));
        if (onTimer) {
            onTimer(timerId);
        }
    }
    void OnSysCommand(int command) override {
        events.push_back("syscommand " + std::to_string(command));
    }
    void OnOK() override {
        events.push_back("ok");
        // The code passed to EndDialog is the value the test's DoModal returns.
        m_wnd.EndDialog(res::IDOK);
    }
    void OnCancel() override {
        events.push_back("cancel");
        m_wnd.EndDialog(res::IDCANCEL);
    }
    // -1 leaves the control's colour alone. Any other value is a COLORREF, laid out as 0x00BBGGRR;
    // for example, 0x00C8FFFF is RGB(255, 255, 200).
    std::int64_t OnCtlColor(int controlId) override {
        return onCtlColor ? onCtlColor(controlId) : -1;
    }

  private:
    Win32DialogWindow& m_wnd;
};

// Class names longer than 63 characters would be cut off. The expected names, such as
// msctls_progress32, fit.
std::wstring ClassOf(HWND h) {
    wchar_t name[64] = {};
    GetClassNameW(h, name, 64);
    return name;
}

// Each wide character is narrowed on its own, so only ASCII text compares correctly. At most 255
// characters are read.
std::string TextOf(HWND h) {
    wchar_t text[256] = {};
    GetWindowTextW(h, text, 256);
    std::string out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        out += static_cast<char>(*p);  // the templates' texts are ASCII
    }
    return out;
}

// Maps each template kind to the window class the dialog manager creates for it. Group boxes are
// buttons, and pictures and etched frames are statics. The final return covers enum values outside
// the listed ones.
const wchar_t* ClassFor(res::ControlKind kind) {
    switch (kind) {
        case res::ControlKind::Edit:
            return L"Edit";
        case res::ControlKind::PushButton:
        case res::ControlKind::GroupBox:
            return L"Button";
        case res::ControlKind::ComboList:
            return L"ComboBox";
        case res::ControlKind::Progress:
            return L"msctls_progress32";
        case res::ControlKind::Static:
        case res::ControlKind::Picture:
        case res::ControlKind::EtchedFrame:
            return L"Static";
    }
    return L"";
}

// The parameter is the id of the dialog template under test.
class Win32DialogFromTemplate : public testing::TestWithParam<int> {};

TEST_P(Win32DialogFromTemplate, HasEveryControlOfItsTemplateInOrderWithKindTextPlaceAndStyle) {
    const res::DialogTemplate* tpl = res::FindDialogTemplate(GetParam());
    ASSERT_NE(tpl, nullptr);
    Win32DialogWindow wnd(GetParam());
    ScriptedHandler handler(wnd);
    // All checks run inside OnInitDialog, because the dialog's window exists only while DoModal
    // runs.
    handler.onInit = [&] {
        HWND dlg = wnd.Handle();
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(TextOf(dlg), tpl->caption);
        RECT client{};
        GetClientRect(dlg, &client);
        // The template's width and height go into right and bottom so that MapDialogRect turns
        // dialog units into pixels for comparison with the client area.
        RECT size{0, 0, tpl->cx, tpl->cy};
        MapDialogRect(dlg, &size);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        const auto exStyle = static_cast<DWORD>(GetWindowLongW(dlg, GWL_EXSTYLE));
        EXPECT_EQ((exStyle & WS_EX_APPWINDOW) != 0, tpl->appWindow);

        // Children are walked in Z order, and each is expected to match the next control in the
        // template's list.
        HWND child = GetWindow(dlg, GW_CHILD);
        for (const res::ControlTemplate& ctl : tpl->controls) {
            SCOPED_TRACE("control " + std::to_string(ctl.id) + " \"" + ctl.text + "\"");
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(GetDlgCtrlID(child), ctl.id);
            EXPECT_EQ(ClassOf(child), ClassFor(ctl.kind));
            // Place and size are mapped each on its own, as the dialog manager does.
            RECT want{ctl.x, ctl.y, ctl.cx, ctl.cy};
            // After mapping, want.right and want.bottom hold the control's width and height in
            // pixels, not its far corner. That is why the default branch compares them against
            // differences of the actual rectangle.
            MapDialogRect(dlg, &want);
            RECT got{};
            GetWindowRect(child, &got);
            // Turns the child's screen rectangle into the dialog's client coordinates. Two points
            // are converted: the top-left and bottom-right corners.
            MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&got), 2);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            const auto style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
            EXPECT_EQ((style & WS_TABSTOP) != 0, (ctl.style & res::kTabStop) != 0);
            switch (ctl.kind) {
                case res::ControlKind::ComboList: {
                    // The template's height is that of the list when dropped down.
                    const std::string items = ctl.text;
                    // A list's text holds its items separated by newlines, so "a\nb\nc" gives 1 +
                    // 2 = 3 items.
                    EXPECT_EQ(SendMessageW(child, CB_GETCOUNT, 0, 0),
                              1 + std::count(items.begin(), items.end(), '\n'));
                    // The low two style bits select the combo box type, which must be a drop-down
                    // list.
                    EXPECT_EQ(style & 0x3u, static_cast<DWORD>(CBS_DROPDOWNLIST));
                    // No item is selected until the core picks one.
                    EXPECT_EQ(SendMessageW(child, CB_GETCURSEL, 0, 0), CB_ERR);
                    break;
                }
                case res::ControlKind::Picture:
                    // Only a positive width is required here, not the template's size.
                    EXPECT_EQ(got.right - got.left > 0, true);
                    EXPECT_EQ(
                        style & SS_TYPEMASK,
                        static_cast<DWORD>((ctl.style & res::kIcon) != 0 ? SS_ICON : SS_BITMAP));
                    break;
                default:
                    EXPECT_EQ(got.right - got.left, want.right);
                    EXPECT_EQ(got.bottom - got.top, want.bottom);
                    EXPECT_EQ(TextOf(child), ctl.text);
                    break;
            }
            if (ctl.kind == res::ControlKind::PushButton) {
                EXPECT_EQ(style & BS_TYPEMASK,
                          static_cast<DWORD>((ctl.style & res::kDefault) != 0 ? BS_DEFPUSHBUTTON
                                                                              : BS_PUSHBUTTON));
                EXPECT_EQ((style & BS_BITMAP) != 0, (ctl.style & res::kBitmap) != 0);
            }
            if (ctl.kind == res::ControlKind::Static) {
                EXPECT_EQ((style & SS_SUNKEN) != 0, (ctl.style & res::kSunken) != 0);
                // The dialog manager draws a border 3-D: WS_BORDER becomes WS_EX_CLIENTEDGE.
                const auto ex = static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE));
                // Either form of border counts, since the dialog manager may turn WS_BORDER into a
                // client edge.
                EXPECT_EQ((style & WS_BORDER) != 0 || (ex & WS_EX_CLIENTEDGE) != 0,
                          (ctl.style & res::kBorder) != 0);
                // Centre wins over right when both flags are set, and left is the default.
                const DWORD align = (ctl.style & res::kCenter) != 0  ? SS_CENTER
                                    : (ctl.style & res::kRight) != 0 ? SS_RIGHT
                                                                     : SS_LEFT;
                EXPECT_EQ(style & SS_TYPEMASK, align);
            }
            child = GetWindow(child, GW_HWNDNEXT);
        }
        // A child left over after the template's last control means the dialog has a control the
        // template lacks.
        EXPECT_EQ(child, nullptr) << "a control the template does not have";
        wnd.EndDialog(42);
    };
    // Ended during its initialisation, the dialog is never shown and DoModal returns at once.
    EXPECT_EQ(wnd.DoModal(handler), 42);
    EXPECT_EQ(wnd.Handle(), nullptr);
}

// Each of the three templates runs the test above once.
INSTANTIATE_TEST_SUITE_P(AllTemplates, Win32DialogFromTemplate,
                         testing::Values(res::IDD_ABOUTBOX, res::IDD_LOADER, res::IDD_LOADWHAT));

// The Cancel posted inside the timer handler runs during DispatchPendingEvents. It reaches
// OnCancel and EndDialog while the handler is still active, yet the window must remain until the
// handler returns.
TEST(Win32DialogWindow, EndDialogInsideAHandlerTakesEffectOnlyWhenTheHandlerReturns) {
    Win32DialogWindow wnd(res::IDD_LOADER);
    ScriptedHandler handler(wnd);
    bool stillThereAfterDispatch = false;
    // A 10 ms timer lets the scripted steps run from inside the modal loop. The id appears as 33
    // in the recorded events.
    handler.onInit = [&] { wnd.SetTimer(res::kStartTimer, 10); };
    handler.onTimer = [&](int id) {
        // Killing the timer first makes it fire only once.
        wnd.KillTimer(id);
        // A close request waiting while a load runs: dispatched between blocks.
        PostMessageW(wnd.Handle(), WM_COMMAND, MAKEWPARAM(res::IDCANCEL, 0), 0);
        wnd.DispatchPendingEvents();
        stillThereAfterDispatch = IsWindow(wnd.Handle()) != FALSE;
        handler.events.push_back("load returns");
    };
    EXPECT_EQ(wnd.DoModal(handler), res::IDCANCEL);
    EXPECT_TRUE(stillThereAfterDispatch);
    // The expected order shows that the Cancel runs inside the dispatch call, before the handler's
    // last step.
    EXPECT_EQ(handler.events, (std::vector<std::string>{"timer 33", "cancel", "load returns"}));
}

// Once a stop is requested, every call that would wait for a person returns its Cancel answer at
// once. The dialog itself then ends with IDCANCEL, without the handler calling EndDialog.
TEST(Win32DialogWindow, AStopRequestAnswersQuestionsWithCancelAndEndsTheDialogAsCancel) {
    Win32DialogWindow wnd(res::IDD_LOADER);
    ScriptedHandler handler(wnd);
    handler.onInit = [&] { wnd.SetTimer(res::kStartTimer, 10); };
    handler.onTimer = [&](int id) {
        wnd.KillTimer(id);
        RequestStop(15);
        // Neither box nor dialog opens: each would wait for a person.
        EXPECT_FALSE(wnd.MessageBox("Confirm Load New Program", MsgButtons::OkCancel));
        EXPECT_EQ(wnd.RunLoadWhat(), res::IDCANCEL);
        std::string path = "unchanged";
        std::string name;
        EXPECT_FALSE(wnd.RunOpenFile(OpenFileRequest{}, path, name));
        // A refused open-file request must leave the path untouched.
        EXPECT_EQ(path, "unchanged");
    };
    EXPECT_EQ(wnd.DoModal(handler), res::IDCANCEL);
    // The stop request is cleared so that it does not carry into later tests.
    ClearStopRequest();
}

TEST(Win32DialogWindow, RoutesButtonsListsMenuCommandsAndTheCloseBoxToTheHandler) {
    Win32DialogWindow wnd(res::IDD_LOADER);
    ScriptedHandler handler(wnd);
    handler.onInit = [&] {
        // The expected system menu then ends with a separator followed by this item, found later
        // under command 16.
        wnd.AppendSystemMenu(res::IDM_ABOUTBOX, "&About Tolvane...");
        wnd.SetTimer(res::kStartTimer, 10);
    };
    handler.onTimer = [&](int id) {
        wnd.KillTimer(id);
        HWND dlg = wnd.Handle();
        // A clicked button arrives as command 1001 with notification 0.
        SendMessageW(GetDlgItem(dlg, res::IDC_BROWSE), BM_CLICK, 0, 0);
        // A selection change in the baud list arrives as command 1005 with notification 1. The
        // drop-down notification that follows must not be reported.
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(res::IDC_BAUD, win::kCbnSelChange),
                     reinterpret_cast<LPARAM>(GetDlgItem(dlg, res::IDC_BAUD)));
        // Other notifications of a list are not selection changes.
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(res::IDC_BAUD, CBN_DROPDOWN),
                     reinterpret_cast<LPARAM>(GetDlgItem(dlg, res::IDC_BAUD)));
        // Commands 16, 31 and 32 are each passed to OnSysCommand unchanged.
        for (const WPARAM command : {WPARAM{16}, WPARAM{31}, WPARAM{32}}) {
            SendMessageW(dlg, WM_SYSCOMMAND, command, 0);
        }
        // The close box: the system's command, which the dialog manager makes Cancel.
        SendMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        HMENU menu = GetSystemMenu(dlg, FALSE);
        ASSERT_NE(menu, nullptr);
        const int items = GetMenuItemCount(menu);
        ASSERT_GE(items, 2);
        wchar_t text[64] = {};
        GetMenuStringW(menu, 16, text, 64, MF_BYCOMMAND);
        EXPECT_STREQ(text, L"&About Tolvane...");
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE;
        // TRUE addresses the item by position, so items - 2 is the entry just before the appended
        // item.
        GetMenuItemInfoW(menu, static_cast<UINT>(items - 2), TRUE, &info);
        EXPECT_NE(info.fType & MFT_SEPARATOR, 0u);
    };
    EXPECT_EQ(wnd.DoModal(handler), res::IDCANCEL);
    EXPECT_EQ(handler.events, (std::vector<std::string>{
                                  "timer 33", "command 1001 0", "command 1005 1", "syscommand 16",
                                  "syscommand 31", "syscommand 32", "cancel"}));
}

TEST(Win32DialogWindow, PaintsTheFieldsTheHandlerColoursAndLeavesTheOthers) {
    Win32DialogWindow wnd(res::IDD_LOADER);
    ScriptedHandler handler(wnd);
    handler.onCtlColor = [](int id) -> std::int64_t {
        // The status field alone gets RGB(255, 255, 200); every other control answers -1.
        return id == res::IDC_STATUS ? 0x00C8FFFF : -1;
    };
    handler.onInit = [&] {
        HWND dlg = wnd.Handle();
        HDC dc = GetDC(dlg);
        // A distinct background colour is set beforehand so that any change made by the dialog can
        // be seen.
        SetBkColor(dc, RGB(1, 2, 3));
        // Control 1006 must be the one the handler treats as IDC_STATUS for the colour expected
        // below to appear.
        const LRESULT coloured = SendMessageW(dlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                              reinterpret_cast<LPARAM>(GetDlgItem(dlg, 1006)));
        // A coloured field must get a brush back, and the brush must have the same colour as the
        // text background.
        EXPECT_NE(coloured, 0);
        EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 200));
        LOGBRUSH brush{};
        GetObjectW(reinterpret_cast<HBRUSH>(coloured), sizeof brush, &brush);
        EXPECT_EQ(brush.lbColor, RGB(255, 255, 200));

        SetBkColor(dc, RGB(1, 2, 3));
        SendMessageW(dlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(GetDlgItem(dlg, res::IDC_FILE_FIRM)));
        // For a field the handler leaves alone, the DC's background must not take the handler's
        // colour.
        EXPECT_NE(GetBkColor(dc), RGB(255, 255, 200));
        ReleaseDC(dlg, dc);
        wnd.EndDialog(0);
    };
    EXPECT_EQ(wnd.DoModal(handler), 0);
}

TEST(Win32DialogWindow, ListsTextsAndProgressBehaveAsTheCoreExpects) {
    Win32DialogWindow wnd(res::IDD_LOADER);
    ScriptedHandler handler(wnd);
    handler.onInit = [&] {
        // Positions count from zero, so position 2 holds the third port's text.
        wnd.SetCurSel(res::IDC_PORT, 2);
        EXPECT_EQ(wnd.GetCurSel(res::IDC_PORT), 2);
        EXPECT_EQ(wnd.GetItemText(res::IDC_PORT), "COM 3");
        // A position outside the list clears its selection.
        wnd.SetCurSel(res::IDC_BAUD, 7);
        EXPECT_EQ(wnd.GetCurSel(res::IDC_BAUD), -1);
        EXPECT_EQ(wnd.GetItemText(res::IDC_BAUD), "");
        wnd.SetCurSel(res::IDC_BAUD, 3);
        EXPECT_EQ(wnd.GetItemText(res::IDC_BAUD), "19200");

        // UTF-8 in, UTF-8 out; leading blanks and line breaks kept.
        wnd.SetItemText(res::IDC_STATUS, " No Connection");
        EXPECT_EQ(wnd.GetItemText(res::IDC_STATUS), " No Connection");
        wnd.SetItemText(res::IDC_FILE,
                        "Pr\xC3\xBC"
                        "fung.bin");
        EXPECT_EQ(wnd.GetItemText(res::IDC_FILE),
                  "Pr\xC3\xBC"
                  "fung.bin");
        wnd.SetItemText(res::IDC_CONNECT, "Load Now");
        EXPECT_EQ(wnd.GetItemText(res::IDC_CONNECT), "Load Now");

        wnd.EnableItem(res::IDC_CONNECT, false);
        EXPECT_FALSE(wnd.IsItemEnabled(res::IDC_CONNECT));
        wnd.EnableItem(res::IDC_CONNECT, true);
        EXPECT_TRUE(wnd.IsItemEnabled(res::IDC_CONNECT));

        // With FALSE, PBM_GETRANGE returns the upper limit, so 2560 is expected; 640 is a quarter
        // of the way along.
        wnd.SetProgressRange(res::IDC_PROGRESS, 0, 2560);
        wnd.SetProgressPos(res::IDC_PROGRESS, 640);
        HWND bar = GetDlgItem(wnd.Handle(), res::IDC_PROGRESS);
        EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 2560);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 640);

        wnd.SetTitle("Brennic Tolvane  V 1.50");
        // The title must come back unchanged, including its double blank.
        EXPECT_EQ(wnd.GetTitle(), "Brennic Tolvane  V 1.50");
        wnd.EndDialog(0);
    };
    EXPECT_EQ(wnd.DoModal(handler), 0);
}

}  // namespace
}  // namespace tolvane
