// The bench window: the controls made in code (no template: the rows are a
// list view), their layout at the window's DPI, the timer's look at the
// session and the drawing of what changed, the question's message box, and
// the routing of buttons, keys and device notices.

#include "ui/win32/BenchWindow.h"

// clang-format off
#include "ui/win32/Win32Headers.h"
#include <dbt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <vector>

#include "fleet/FileFacts.h"
#include "fleet/TextOut.h"
#include "platform/StopRequest.h"
#include "platform/win32/WideText.h"
#include "record/Recorder.h"
#include "res/AccessibleNames.h"
#include "res/BenchTexts.h"
#include "ui/win32/AccessibleNames.h"
#include "ui/win32/Colours.h"
#include "ui/win32/StandardDialogs.h"
#include "ui/win32/TemplateControls.h"

namespace tolvane {

using win::Narrow;
using win::Widen;

namespace {

// The controls, in tab order.
enum ControlId : int {
    // The ids run from 1001 up, one apart, in the order MakeControls creates the controls. A
    // dialog's tab order follows creation order, so reordering these names alone does not move a
    // control in the tab order; its make call must move too.
    kIdImageLabel = 1001,
    kIdImage,
    kIdBrowse,
    kIdFacts,
    kIdSpeedLabel,
    kIdSpeed,
    kIdOnlyNewer,
    kIdRetriesLabel,
    kIdRetries,
    // The up-down control bound to kIdRetries. It has no tab stop of its own. With UDS_ARROWKEYS,
    // the arrow keys pressed in its buddy step the number.
    kIdRetriesSpin,
    kIdStation,
    kIdAnswersLabel,
    kIdAnswers,
    // OnNotify acts only on notices from this id; those from every other control get 0.
    kIdRows,
    kIdStart,
    kIdFinish,
    kIdStop,
    kIdRetryFailed,
    kIdCounts,
    kIdRecord,
};

// Timer ids belong to m_hwnd, so this id and kFactsTimer are told apart by wParam in WM_TIMER.
constexpr UINT_PTR kLookTimer = 1;
constexpr UINT kLookEveryMs = 33;  // about 30 looks a second: no row drawn more often
constexpr UINT_PTR kFactsTimer = 2;
// Each EN_CHANGE calls SetTimer again with the same id, which replaces the waiting timer. The
// check therefore comes 300 ms after the last keystroke, not 300 ms after the first.
constexpr UINT kFactsAfterMs = 300;  // a typed path is checked once typing pauses
// The spin's upper bound and the cap Settings puts on a typed number. Create clamps the command
// line's value with the literal 99, so the two must stay equal.
constexpr int kMaxRetries = 99;
// How often a row whose load only moves on (its state, percent and time) is drawn.
constexpr auto kProgressEvery = std::chrono::milliseconds(333);

// Column widths at 96 dots per inch, in the order of res::kBenchColumns.
constexpr int kColumnWidths[res::kBenchColumnCount] = {150, 190, 190, 90, 260, 56};

// The answers' list, in the order of fleet::Answers.
constexpr const char* kAnswerTexts[] = {res::kBenchAnswerAsk, res::kBenchAnswerAlways,
                                        res::kBenchAnswerNever};

using fleet::Format;

// A label's text as a person reads it: without the '&' that marks its
// accelerator ("&&" is one '&') and without its colon.
std::string Spoken(const std::string& label) {
    // Example: "Save && &load:" gives "Save & load:". A '&' followed by another character is
    // dropped and that character kept, so "&&" leaves one '&'. A '&' in last place has nothing
    // after it and is kept.
    std::string text;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size()) {
            ++i;
        }
        text += label[i];
    }
    return res::NameFromLabel(text);
}

// The name given to a control that a static labels. For example, a label "&Speed:" names its combo
// box "Speed".
std::wstring Plain(const char* label) {
    return Widen(Spoken(label));
}

// The text of each cell of a row, in column order: the session's words.
void CellsOf(const fleet::BenchRow& row, std::wstring (&cells)[res::kBenchColumnCount]) {
    // row.texts.cells must hold at least kBenchColumnCount texts, since each one is read by index.
    for (int c = 0; c < res::kBenchColumnCount; ++c) {
        cells[c] = Widen(row.texts.cells[static_cast<std::size_t>(c)]);
    }
}

// SystemParametersInfoForDpi and GetDpiForWindow where the system has them
// (Windows 10 1607 on); the system's DPI otherwise.
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using InfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

template <typename Fn>
Fn User32Function(const char* name) {
    // GetModuleHandleW takes no reference, and user32 is already loaded in any process that makes
    // windows. The nullptr return covers only a system that lacks it.
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    // The function address goes through void* to reach the typed pointer. A missing export gives
    // nullptr, which every caller tests before calling.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

unsigned DpiOf(HWND hwnd) {
    // Looked up once per process through the function-local static; later calls reuse the pointer.
    static const auto forWindow = User32Function<DpiForWindowFn>("GetDpiForWindow");
    if (forWindow != nullptr) {
        // GetDpiForWindow answers 0 for a handle it cannot use. That case falls through to the
        // screen's LOGPIXELSY.
        if (const UINT dpi = forWindow(hwnd); dpi != 0) {
            return dpi;
        }
    }
    const HDC dc = GetDC(hwnd);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(hwnd, dc);
    // A device context that reports no DPI counts as 96, the scale every Px value is written at.
    return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

// The system's font for dialogs' texts at `dpi`.
HFONT MessageFontAt(unsigned dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    static const auto forDpi = User32Function<InfoForDpiFn>("SystemParametersInfoForDpi");
    bool scaled = false;
    // When SystemParametersInfoForDpi succeeds, the metrics already come at `dpi` and need no
    // scaling.
    if (forDpi != nullptr &&
        forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) != FALSE) {
        scaled = true;
    } else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) ==
               FALSE) {
        // With neither call working, the stock GUI font is returned unscaled.
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    // The older call gives metrics at the system DPI, so the height is rescaled. Example: lfHeight
    // -12 at a system DPI of 96 becomes MulDiv(-12, 144, 96) = -18 for a window at 144.
    if (!scaled) {
        const HDC screen = GetDC(nullptr);
        const int systemDpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        if (systemDpi > 0) {
            metrics.lfMessageFont.lfHeight =
                MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), systemDpi);
        }
    }
    // The caller owns the new font; ApplyDpi keeps it in m_font and deletes the one before.
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// The operator's box: a question, a line to type the name in, OK and Cancel.
// Its template is made in memory (DLGTEMPLATE, then each DLGITEMTEMPLATE on
// a DWORD boundary), in dialog units of the dialog font.
class OperatorBox {
  public:
    // Runs the box over `owner`; the name typed (empty after Cancel).
    static std::string Ask(HWND owner) {
        OperatorBox box;
        // The item count (4) must equal the number of Item calls that follow; the dialog manager
        // reads exactly that many item templates. The size is 220 by 74 dialog units.
        box.Header(static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP |
                                      WS_CAPTION | WS_SYSMENU),
                   4, 220, 74, res::kBenchOperatorTitle);
        // Coordinates are dialog units of the 8-point font named in Header, so the box scales with
        // that font rather than with Px.
        box.Item(kIdText, kStatic, SS_LEFT | SS_NOPREFIX, 7, 7, 206, 20,
                 res::kBenchOperatorQuestion);
        box.Item(kIdName, kEdit, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 7, 31, 206, 13, "");
        box.Item(win::kIdOk, kButton, WS_TABSTOP | BS_DEFPUSHBUTTON, 109, 53, 50, 14, "OK");
        box.Item(win::kIdCancel, kButton, WS_TABSTOP | BS_PUSHBUTTON, 163, 53, 50, 14, "Cancel");
        std::wstring name;
        // The call is modal and returns the id passed to EndDialog. It returns -1 if the box
        // cannot be made, which is not kIdOk, so a failure also gives an empty name.
        const INT_PTR ended = DialogBoxIndirectParamW(
            GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(box.m_words.data()),
            owner, Proc, reinterpret_cast<LPARAM>(&name));
        // Closing the box from its caption sends Cancel's id, so that also yields an empty name.
        return ended == win::kIdOk ? Narrow(name) : std::string();
    }

  private:
    static constexpr WORD kIdText = 100;
    static constexpr WORD kIdName = 101;
    // Predefined window classes named by ordinal: 0x0080 is a button, 0x0081 an edit and 0x0082 a
    // static.
    static constexpr WORD kButton = 0x0080;
    static constexpr WORD kEdit = 0x0081;
    static constexpr WORD kStatic = 0x0082;

    // The low word is pushed first, giving the DWORD's little-endian layout inside the WORD array.
    void Dword(DWORD v) {
        m_words.push_back(LOWORD(v));
        m_words.push_back(HIWORD(v));
    }
    // Each UTF-16 unit from Widen is one WORD, followed by a terminating zero, as a template's
    // strings are stored.
    void Text(const std::string& text) {
        for (const wchar_t c : Widen(text)) {
            m_words.push_back(static_cast<WORD>(c));
        }
        m_words.push_back(0);
    }
    // The vector's data starts on a boundary fit for any fundamental type, so an even count of
    // WORDs leaves the next item on a DWORD boundary. An odd count gets one padding word.
    void Align() {
        if (m_words.size() % 2 != 0) {
            m_words.push_back(0);
        }
    }
    // Fields go in DLGTEMPLATE order: style, extended style, item count, x, y, cx, cy. Then come
    // the menu, class and title, and, because DS_SETFONT is set, the point size and typeface.
    void Header(DWORD style, WORD items, short cx, short cy, const char* title) {
        Dword(style);
        Dword(0);
        m_words.push_back(items);
        // x and y stay 0; DS_CENTER places the box over its owner's screen.
        for (const short v : {short{0}, short{0}, cx, cy}) {
            m_words.push_back(static_cast<WORD>(v));
        }
        m_words.push_back(0);  // no menu
        m_words.push_back(0);  // the dialog class
        Text(title);
        m_words.push_back(8);  // points
        Text("MS Shell Dlg");
    }
    // Each item is a DLGITEMTEMPLATE: style, extended style, x, y, cx, cy and id, then the class,
    // the text and the creation-data count. WS_CHILD and WS_VISIBLE are added to every item.
    void Item(WORD id, WORD atom, DWORD style, short x, short y, short cx, short cy,
              const char* text) {
        Align();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        for (const short v : {x, y, cx, cy}) {
            m_words.push_back(static_cast<WORD>(v));
        }
        m_words.push_back(id);
        // 0xFFFF tells the dialog manager that the next word is a class ordinal rather than a
        // class name string.
        m_words.push_back(0xFFFF);
        m_words.push_back(atom);
        Text(text);
        m_words.push_back(0);  // no creation data
    }

    static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            // lParam is the std::wstring that Ask passed. It is kept in DWLP_USER so that OK can
            // reach it later.
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            // At most 200 characters can be typed as the operator's name.
            SendDlgItemMessageW(hwnd, kIdName, EM_LIMITTEXT, 200, 0);
            return TRUE;  // the focus goes to the name's line, the first stop
        }
        if (message == WM_COMMAND &&
            (LOWORD(wParam) == win::kIdOk || LOWORD(wParam) == win::kIdCancel)) {
            if (LOWORD(wParam) == win::kIdOk) {
                // The text is read before EndDialog, while the edit control still exists.
                auto* name = reinterpret_cast<std::wstring*>(GetWindowLongPtrW(hwnd, DWLP_USER));
                *name = win::TextOf(GetDlgItem(hwnd, kIdName));
            }
            EndDialog(hwnd, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    }

    std::vector<WORD> m_words;
};

// The BenchWindow pointer arrives as WM_INITDIALOG's lParam and is kept in DWLP_USER. Every later
// message finds it there.
INT_PTR CALLBACK BenchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<BenchWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self = reinterpret_cast<BenchWindow*>(lParam);
    }
    // Messages sent before WM_INITDIALOG (WM_SETFONT among them) find no pointer yet and get the
    // default handling.
    if (self == nullptr) {
        return FALSE;
    }
    return self->HandleMessage(hwnd, message, wParam, lParam);
}

}  // namespace

// Only references are kept. In BenchMain the record is declared before the session and the window,
// and the session before the window, so both outlive the window.
BenchWindow::BenchWindow(fleet::BenchSession& session, record::WindowRecord& record)
    : m_session(session), m_record(record) {}

// m_hwnd is normally already null here, since WM_NCDESTROY clears it. The font and icons are
// deleted only after the window and its controls that use them are gone.
BenchWindow::~BenchWindow() {
    if (m_hwnd != nullptr) {
        DestroyWindow(m_hwnd);
    }
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
    for (HICON icon : {m_bigIcon, m_smallIcon}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

// The pixels for a length given at 96 DPI. Example: at 144 DPI, Px(10) = MulDiv(10, 144, 96) = 15.
int BenchWindow::Px(int at96) const {
    return MulDiv(at96, static_cast<int>(m_dpi), 96);
}

bool BenchWindow::Create(const fleet::CliOptions& options, int show) {
    // An overlapped window run by the dialog manager: tab order, accelerators,
    // the default push button and Escape as a dialog has them.
    struct alignas(DWORD) {
        // The smallest template: the header, then three zero words (no menu, the default dialog
        // class, no title), with no items. alignas keeps it on the DWORD boundary the call
        // requires.
        DLGTEMPLATE head;
        WORD menu, windowClass, title;
    } empty{};
    empty.head.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | DS_3DLOOK;
    // WM_INITDIALOG runs inside this call and sets m_hwnd. A null m_hwnd after a non-null return
    // means that handling did not complete.
    if (CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &empty.head, nullptr, BenchProc,
                                   reinterpret_cast<LPARAM>(this)) == nullptr ||
        m_hwnd == nullptr) {
        return false;
    }

    m_variant = options.variant;
    m_expectSha256 = options.expectSha256;
    // Seconds on the command line, milliseconds to the session. Example: 5 becomes 5000.
    m_stationGoneMs = options.stationGoneS * 1000;
    SetText(kIdImage, options.file);
    // The selection index is kept within 0..4, the same bound Settings uses to index
    // kBenchSpeedValues.
    SendDlgItemMessageW(m_hwnd, kIdSpeed, CB_SETCURSEL,
                        static_cast<WPARAM>(std::clamp(options.baudSel, 0, 4)), 0);
    CheckDlgButton(m_hwnd, kIdOnlyNewer, options.onlyNewer ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemInt(m_hwnd, kIdRetries, static_cast<UINT>(std::clamp(options.retries, 0, 99)), FALSE);
    CheckDlgButton(m_hwnd, kIdStation, options.station ? BST_CHECKED : BST_UNCHECKED);
    // Index 1 is Always and 0 is Ask, in the order of kAnswerTexts, so --yes starts on Always.
    SendDlgItemMessageW(m_hwnd, kIdAnswers, CB_SETCURSEL, options.yes ? 1 : 0, 0);
    // SetText above fires EN_CHANGE, which started the facts timer. The facts are shown now and
    // that timer is dropped.
    ShowFacts();
    KillTimer(m_hwnd, kFactsTimer);
    if (!options.ports.empty()) {
        // Named ports are the bench's; the others the port list shows come unchecked.
        m_session.ChooseListed(options.allPorts);
        m_session.Name(options.ports);
    }
    // The record line is set once before the first look; ShowCounts then rewrites it only when its
    // text changes.
    m_recordText = RecordText(0);
    SetText(kIdRecord, m_recordText);

    // Centred on its monitor's work area, at this DPI.
    RECT work{};
    // SPI_GETWORKAREA gives the primary monitor's work area, not the area of the monitor the
    // window will land on.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Example: at 144 DPI Px(1060) is 1590, so on a work area 1366 pixels wide the window gets
    // 1366 and sits at its left edge.
    const int width = std::min(Px(1060), static_cast<int>(work.right - work.left));
    const int height = std::min(Px(600), static_cast<int>(work.bottom - work.top));
    SetWindowPos(m_hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // SetWindowPos already sent WM_SIZE. This call also covers the case where the size did not
    // change and no WM_SIZE came.
    Layout();

    // The port list is looked at off the window's thread: once a second (names
    // from TOLVANE_COMn make no device notice) and at each device notice.
    m_session.WatchPorts(1000);
    // One look before the window shows, so it first appears with its rows and buttons already
    // drawn.
    OnLook();
    ::SetTimer(m_hwnd, kLookTimer, kLookEveryMs, nullptr);
    ShowWindow(m_hwnd, show);
    // The first stop for the keyboard: Start once an image is there, else the image.
    SendMessageW(
        m_hwnd, WM_NEXTDLGCTL,
        reinterpret_cast<WPARAM>(GetDlgItem(m_hwnd, options.file.empty() ? kIdImage : kIdStart)),
        TRUE);
    // Asked after ShowWindow, so the modal box has a visible owner to centre over and disable.
    AskOperator();
    return true;
}

void BenchWindow::AskOperator() {
    // Example: with a record kept and no --operator, the question waits and the box comes up once.
    // Otherwise the session's own name is taken without a box.
    if (m_session.OperatorQuestionWaits()) {
        // Modal: nothing starts before the answer; an empty one keeps the login name.
        ++m_boxesOpen;
        const std::string answer = OperatorBox::Ask(m_hwnd);
        --m_boxesOpen;
        // The session decides the name; the window keeps it for the record line and the record.
        m_operatorName = m_session.AnswerOperator(answer);
    } else {
        m_operatorName = m_session.OperatorName();
    }
    if (!m_operatorName.empty()) {
        m_record.SetOperator(m_operatorName);
    }
    // The look redraws the record line, whose text RecordText builds with m_operatorName.
    OnLook();
}

int BenchWindow::Run() {
    MSG msg;
    // GetMessageW returns 0 for the WM_QUIT that WM_DESTROY posts and -1 on failure; either ends
    // the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW gives the window Tab, Enter for the default button and the
        // accelerators. After WM_NCDESTROY, m_hwnd is null and messages are dispatched plainly.
        if (m_hwnd == nullptr || IsDialogMessageW(m_hwnd, &msg) == FALSE) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The status returned is the last non-negative one OnLook took from the session's counts, or 0
    // if none came.
    m_session.Wait();
    return m_status;
}

// Runs from WM_INITDIALOG before ApplyDpi. The controls are made at size zero with the system
// font; ApplyDpi gives them the font and Layout gives them their places.
void BenchWindow::MakeControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](int id, const wchar_t* cls, const std::string& text, DWORD style,
                          DWORD exStyle = 0) {
        return CreateWindowExW(exStyle, cls, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0,
                               0, 0, 0, m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               instance, nullptr);
    };
    make(kIdImageLabel, L"STATIC", res::kBenchImageLabel, SS_LEFT | SS_CENTERIMAGE);
    // Created right after its label, so the label's accelerator moves the focus to this edit.
    const HWND image = make(kIdImage, L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
    make(kIdBrowse, L"BUTTON", res::kBenchBrowse, WS_TABSTOP | BS_PUSHBUTTON);
    const HWND facts =
        make(kIdFacts, L"STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS | SS_CENTERIMAGE);
    make(kIdSpeedLabel, L"STATIC", res::kBenchSpeedLabel, SS_LEFT | SS_CENTERIMAGE);
    const HWND speed = make(kIdSpeed, L"COMBOBOX", "",
                            WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS);
    // The speeds are added in res order; Settings maps the selected index to kBenchSpeedValues
    // through that same index.
    for (const char* s : res::kBenchSpeeds) {
        SendMessageW(speed, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(s).c_str()));
    }
    make(kIdOnlyNewer, L"BUTTON", res::kBenchOnlyNewer, WS_TABSTOP | BS_AUTOCHECKBOX);
    make(kIdRetriesLabel, L"STATIC", res::kBenchRetriesLabel, SS_LEFT | SS_CENTERIMAGE);
    // ES_NUMBER lets only digits be typed; "0" is the starting text until Create sets the command
    // line's count.
    const HWND retries =
        make(kIdRetries, L"EDIT", "0", WS_TABSTOP | ES_NUMBER | ES_RIGHT, WS_EX_CLIENTEDGE);
    const HWND spin = make(kIdRetriesSpin, UPDOWN_CLASSW, "",
                           UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS);
    // The buddy is set explicitly, and set again in Layout once the edit has its place.
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(retries), 0);
    // UDM_SETRANGE32 takes the lower bound in wParam and the upper in lParam: 0 to kMaxRetries.
    SendMessageW(spin, UDM_SETRANGE32, 0, kMaxRetries);
    make(kIdStation, L"BUTTON", res::kBenchStation, WS_TABSTOP | BS_AUTOCHECKBOX);
    make(kIdAnswersLabel, L"STATIC", res::kBenchQuestionLabel, SS_LEFT | SS_CENTERIMAGE);
    const HWND answers = make(kIdAnswers, L"COMBOBOX", "",
                              WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS);
    // The order here is what Create's CB_SETCURSEL and Settings' mapping of 0, 1 and 2 rely on.
    for (const char* s : kAnswerTexts) {
        SendMessageW(answers, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(s).c_str()));
    }

    const HWND list =
        make(kIdRows, WC_LISTVIEWW, "", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
             WS_EX_CLIENTEDGE);
    // LVS_EX_CHECKBOXES gives each row state image 1 (clear) or 2 (checked). LVS_EX_INFOTIP makes
    // the list ask for tips through LVN_GETINFOTIPW.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_LABELTIP);
    std::vector<std::wstring> columnNames;
    for (int c = 0; c < res::kBenchColumnCount; ++c) {
        const std::wstring heading = Widen(res::kBenchColumns[c].heading);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        // The progress and time columns are right-aligned; the rest are left-aligned.
        column.fmt = c == res::kColProgress || c == res::kColTime ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = Px(kColumnWidths[c]);
        column.pszText = const_cast<wchar_t*>(heading.c_str());
        column.iSubItem = c;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                     reinterpret_cast<LPARAM>(&column));
        // The screen reader's column names can differ from the visible headings and are gathered
        // for MakeRowsReadable.
        columnNames.push_back(Widen(res::kBenchColumns[c].accessibleName));
    }

    // BS_DEFPUSHBUTTON together with DM_SETDEFID below makes Enter press Start.
    make(kIdStart, L"BUTTON", res::kBenchStart, WS_TABSTOP | BS_DEFPUSHBUTTON);
    make(kIdFinish, L"BUTTON", res::kBenchFinish, WS_TABSTOP | BS_PUSHBUTTON);
    make(kIdStop, L"BUTTON", res::kBenchStop, WS_TABSTOP | BS_PUSHBUTTON);
    make(kIdRetryFailed, L"BUTTON", res::kBenchRetryFailed, WS_TABSTOP | BS_PUSHBUTTON);
    const HWND counts = make(kIdCounts, L"STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS);
    const HWND record = make(kIdRecord, L"STATIC", "", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS);
    SendMessageW(m_hwnd, DM_SETDEFID, kIdStart, 0);

    // What a screen reader calls them; buttons and boxes are named by their own texts.
    win::NameControl(image, Plain(res::kBenchImageLabel), true);
    // The facts, counts and record statics have no label of their own, so each takes a name from
    // res.
    win::NameControl(facts, Widen(res::kBenchFileFactsName), true);
    win::NameControl(speed, Plain(res::kBenchSpeedLabel), true);
    win::NameControl(retries, Plain(res::kBenchRetriesLabel), true);
    win::NameControl(answers, Plain(res::kBenchQuestionLabel), true);
    win::NameControl(counts, Widen(res::kBenchCountsName), true);
    win::NameControl(record, Widen(res::kBenchRecordName), true);
    // The list's rows are read through the list's own item texts, which ShowRow keeps current.
    win::MakeRowsReadable(list, Widen(res::kBenchPortsName), columnNames);
}

// A DPI of 0 counts as 96.
void BenchWindow::ApplyDpi(unsigned dpi) {
    m_dpi = dpi != 0 ? dpi : 96;
    // The old font is deleted only after every child has been handed the new one; until then the
    // controls still draw with it.
    const HFONT old = m_font;
    m_font = MessageFontAt(m_dpi);
    const HDC dc = GetDC(m_hwnd);
    const HGDIOBJ was = SelectObject(dc, m_font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, was);
    ReleaseDC(m_hwnd, dc);
    // The line height Layout builds on. If the metrics give nothing, Px(16) stands in.
    m_fontHeight = tm.tmHeight > 0 ? static_cast<int>(tm.tmHeight) : Px(16);
    // This walk reaches every direct child, the spin control and the list included.
    for (HWND h = GetWindow(m_hwnd, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
    }
    if (const HWND list = GetDlgItem(m_hwnd, kIdRows)) {
        for (int c = 0; c < res::kBenchColumnCount; ++c) {
            // Column widths are reset to their 96-DPI values scaled to the new DPI.
            SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), Px(kColumnWidths[c]));
        }
    }
    if (old != nullptr) {
        DeleteObject(old);
    }
}

// The width in pixels of a label in m_font, measured without its '&' marks and its colon.
int BenchWindow::TextWidth(const std::string& label) const {
    const std::wstring text = Widen(Spoken(label));
    const HDC dc = GetDC(m_hwnd);
    const HGDIOBJ was = SelectObject(dc, m_font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, was);
    ReleaseDC(m_hwnd, dc);
    return size.cx;
}

// Top rows are placed downward from the top margin. The record line, the counts and the buttons
// are placed upward from the bottom. The row list takes whatever height is left between the two.
void BenchWindow::Layout() {
    RECT client{};
    GetClientRect(m_hwnd, &client);
    const int w = client.right;
    const int h = client.bottom;
    const int m = Px(10);
    const int gap = Px(6);
    // Example: with m_fontHeight 16 at 96 DPI, ch = 26 and line = 18.
    const int ch = m_fontHeight + Px(10);  // an edit, a list or a button
    const int line = m_fontHeight + Px(2);
    // Negative sizes on a small window become 0 rather than being passed to MoveWindow.
    const auto place = [&](int id, int x, int y, int cw, int height) {
        MoveWindow(GetDlgItem(m_hwnd, id), x, y, std::max(cw, 0), std::max(height, 0), TRUE);
    };
    const auto buttonWidth = [&](const char* text) {
        // At least Px(88); wider when the text plus Px(24) of padding needs more.
        return std::max(Px(88), TextWidth(text) + Px(24));
    };
    // Px(28) leaves room for the check square and its gap beside the text.
    const auto boxWidth = [&](const char* text) { return TextWidth(text) + Px(28); };

    int y = m;
    int x = m;
    const int imageLabel = TextWidth(res::kBenchImageLabel);
    const int browse = buttonWidth(res::kBenchBrowse);
    place(kIdImageLabel, x, y, imageLabel, ch);
    // The image edit takes what the label and Browse leave. Example: client width 1044, label 40
    // and Browse 88 at 96 DPI give 1044 - 20 - 40 - 12 - 88 = 884.
    place(kIdImage, x + imageLabel + gap, y, w - 2 * m - imageLabel - 2 * gap - browse, ch);
    place(kIdBrowse, w - m - browse, y, browse, ch);
    y += ch + gap / 2;
    place(kIdFacts, m, y, w - 2 * m, line);
    y += line + gap;

    const int speedLabel = TextWidth(res::kBenchSpeedLabel);
    place(kIdSpeedLabel, x, y, speedLabel, ch);
    x += speedLabel + gap;
    // A drop-down list's height includes its opened list, hence ch plus Px(160).
    place(kIdSpeed, x, y, Px(96), ch + Px(160));
    x += Px(96) + 3 * gap;
    place(kIdOnlyNewer, x, y, boxWidth(res::kBenchOnlyNewer), ch);
    x += boxWidth(res::kBenchOnlyNewer) + 2 * gap;
    const int retriesLabel = TextWidth(res::kBenchRetriesLabel);
    place(kIdRetriesLabel, x, y, retriesLabel, ch);
    x += retriesLabel + gap;
    place(kIdRetries, x, y, Px(44), ch);
    // UDS_ALIGNRIGHT places the spin against its buddy when the buddy is set, so setting it again
    // after the edit moves makes the spin follow.
    SendDlgItemMessageW(m_hwnd, kIdRetriesSpin, UDM_SETBUDDY,
                        reinterpret_cast<WPARAM>(GetDlgItem(m_hwnd, kIdRetries)), 0);
    // Px(20) is the room the spin takes at the edit's right.
    x += Px(44) + Px(20) + 2 * gap;
    place(kIdStation, x, y, boxWidth(res::kBenchStation), ch);
    y += ch + gap;
    x = m;
    const int answersLabel = TextWidth(res::kBenchQuestionLabel);
    place(kIdAnswersLabel, x, y, answersLabel, ch);
    place(kIdAnswers, x + answersLabel + gap, y,
          std::max(Px(200), TextWidth(res::kBenchAnswerNever) + Px(40)), ch + Px(120));
    y += ch + gap;

    const int bottom = h - m;
    const int recordY = bottom - line;
    const int countsY = recordY - line;
    const int buttonsY = countsY - gap - ch;
    // The list ends one gap above the buttons. On a short window its height can reach 0 through
    // place's clamp.
    place(kIdRows, m, y, w - 2 * m, buttonsY - gap - y);
    x = m;
    // The buttons go left to right in tab order, each as wide as buttonWidth gives for its text.
    for (const auto& [id, text] :
         {std::pair{kIdStart, res::kBenchStart}, std::pair{kIdFinish, res::kBenchFinish},
          std::pair{kIdStop, res::kBenchStop}, std::pair{kIdRetryFailed, res::kBenchRetryFailed}}) {
        place(id, x, buttonsY, buttonWidth(text), ch);
        x += buttonWidth(text) + gap;
    }
    place(kIdCounts, m, countsY, w - 2 * m, line);
    place(kIdRecord, m, recordY, w - 2 * m, line);
}

void BenchWindow::SetText(int id, const std::string& text) {
    SetDlgItemTextW(m_hwnd, id, Widen(text).c_str());
}

// The result goes back to the dialog manager: TRUE means handled, FALSE means default handling. A
// value a message itself returns goes through DWLP_MSGRESULT.
std::intptr_t BenchWindow::HandleMessage(HWND__* hwnd, unsigned message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            m_hwnd = hwnd;
            // The empty template has no title, so the title is set here.
            SetWindowTextW(hwnd, Widen(res::kBenchTitle).c_str());
            const HINSTANCE instance = GetModuleHandleW(nullptr);
            // Icon 142, the program's.
            m_bigIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(142), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXICON),
                                                      GetSystemMetrics(SM_CYICON), 0));
            m_smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(142), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
            if (m_bigIcon != nullptr) {
                SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
            }
            if (m_smallIcon != nullptr) {
                SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
            }
            // The window lays itself out at a new DPI (WM_DPICHANGED): the
            // system's own rescaling of a dialog's controls would fight it.
            using DialogDpiFn = BOOL(WINAPI*)(HWND, int, int);
            // Looked up at each WM_INITDIALOG; on a system without the function the dialog keeps
            // the default behaviour.
            if (const auto dialogDpi = User32Function<DialogDpiFn>("SetDialogDpiChangeBehavior")) {
                constexpr int kDisableAll = 1;  // DDC_DISABLE_ALL
                dialogDpi(hwnd, kDisableAll, kDisableAll);
            }
            // The colours for result cells and the bar depend on this flag; it is read again at
            // each settings, colour or theme change.
            m_highContrast = win::HighContrast();
            // The DPI must be known before MakeControls, whose column widths go through Px.
            m_dpi = DpiOf(hwnd);
            MakeControls();
            ApplyDpi(m_dpi);
            // FALSE leaves the focus alone; Create moves it with WM_NEXTDLGCTL once the window is
            // shown.
            return FALSE;
        }
        case WM_TIMER:
            // Every 33 ms while the window lives, until WM_DESTROY kills this timer.
            if (wParam == kLookTimer) {
                OnLook();
            } else if (wParam == kFactsTimer) {
                // The facts timer fires once per pause in typing; killing it makes it one-shot.
                KillTimer(m_hwnd, kFactsTimer);
                ShowFacts();
            }
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kIdStart:
                    OnStart(false);
                    break;
                case kIdRetryFailed:
                    OnStart(true);
                    break;
                case kIdFinish:
                    m_session.Finish();
                    break;
                case kIdStop:
                    StopLoads();
                    break;
                case kIdBrowse:
                    OnBrowse();
                    break;
                case kIdImage:
                    if (HIWORD(wParam) == EN_CHANGE) {
                        ::SetTimer(m_hwnd, kFactsTimer, kFactsAfterMs, nullptr);
                    }
                    break;
                default:
                    // Escape (IDCANCEL) closes no bench: closing is the window's close.
                    break;
            }
            return TRUE;
        case WM_NOTIFY:
            // A dialog procedure hands a notice's result back through DWLP_MSGRESULT and returns
            // TRUE.
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, OnNotify(lParam));
            return TRUE;
        case WM_SIZE:
            // The whole window is repainted so nothing of the old layout stays behind.
            Layout();
            InvalidateRect(m_hwnd, nullptr, TRUE);
            return TRUE;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            // Below 640 by 380 pixels at 96 DPI, scaled, the window cannot be dragged smaller.
            info->ptMinTrackSize = {Px(640), Px(380)};
            return TRUE;
        }
        case WM_DPICHANGED: {
            // HIWORD is the new vertical DPI. The font and column widths change first, so the
            // WM_SIZE that SetWindowPos sends lays out with them.
            ApplyDpi(HIWORD(wParam));
            const auto* r = reinterpret_cast<const RECT*>(lParam);
            // lParam is the rectangle the system suggests for the new DPI.
            SetWindowPos(m_hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            // This also covers a new DPI that leaves the window's size unchanged, where no WM_SIZE
            // comes.
            Layout();
            return TRUE;
        }
        case WM_SETTINGCHANGE:
            m_highContrast = win::HighContrast();
            // A change to the nonclient metrics can change the message font, so the font is made
            // again at the same DPI.
            if (wParam == SPI_SETNONCLIENTMETRICS) {
                ApplyDpi(m_dpi);
                Layout();
            }
            // The list is repainted so custom draw picks up the colours for the current contrast.
            InvalidateRect(GetDlgItem(m_hwnd, kIdRows), nullptr, TRUE);
            return FALSE;
        case WM_SYSCOLORCHANGE:
        case WM_THEMECHANGED:
            m_highContrast = win::HighContrast();
            InvalidateRect(GetDlgItem(m_hwnd, kIdRows), nullptr, TRUE);
            return FALSE;
        case WM_DEVICECHANGE:
            // A port's adapter plugged in or out: look at the port list now
            // (names from TOLVANE_COMn make no notice; the look once a second finds them).
            if (wParam == DBT_DEVNODES_CHANGED || wParam == DBT_DEVICEARRIVAL ||
                wParam == DBT_DEVICEREMOVECOMPLETE) {
                m_session.RescanSoon();
            }
            // TRUE, through DWLP_MSGRESULT, grants any device request that comes as
            // WM_DEVICECHANGE.
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_CLOSE:
            // The dialog manager does not destroy a window on WM_CLOSE, so it is destroyed here
            // only when OnClose agrees.
            if (OnClose()) {
                DestroyWindow(m_hwnd);
            }
            return TRUE;
        case WM_DESTROY:
            ::KillTimer(m_hwnd, kLookTimer);
            // The quit message ends Run's loop.
            PostQuitMessage(0);
            return FALSE;
        case WM_NCDESTROY:
            // The destructor and Run test m_hwnd, so it must be cleared once the handle is dead.
            m_hwnd = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

// m_stopAsked marks the stop as the window's own, so OnLook does not take the stop signal for one
// from outside and close the window.
void BenchWindow::StopLoads() {
    m_stopAsked = true;
    m_session.Stop();
}

// True means the window may be destroyed now. False keeps it open, whether the close was cancelled
// or the loads are still being stopped.
bool BenchWindow::OnClose() {
    if (!m_session.Running()) {
        return true;
    }
    // A close that comes while an earlier close is still stopping the loads is ignored.
    if (m_closing) {
        return false;
    }
    const std::wstring title = Widen(res::kBenchTitle);
    ++m_boxesOpen;
    // m_boxesOpen keeps OnLook from asking a unit's question or destroying the window while this
    // box is up. The timer keeps running inside the box's own loop.
    const int answer = MessageBoxW(m_hwnd, Widen(res::kBenchCloseQuestion).c_str(), title.c_str(),
                                   MB_OKCANCEL | MB_ICONQUESTION);
    --m_boxesOpen;
    // The loads may end while the box is open, so Running is checked again before anything is
    // stopped.
    if (answer != win::kIdOk || !m_session.Running()) {
        // Cancelled, or every load ended meanwhile: then the window closes as any time.
        return answer == win::kIdOk;
    }
    // The window stays and keeps drawing until every port is back; the
    // timer then closes it.
    m_closing = true;
    StopLoads();
    // If the stop ends every load at once, the window closes now; otherwise OnLook destroys it
    // later.
    return !m_session.Running();
}

void BenchWindow::OnLook() {
    // Runs from the timer and after Start, the operator's answer and Create. The order matters:
    // stop, look, draw, buttons, then question or close.
    if (StopSignal() != 0 && !StopByOperator() && !m_stopAsked && !m_closing) {
        // A stop from outside (the console's Ctrl-C, the system's end of
        // session): every load ends between frames, then the window closes.
        m_closing = true;
        m_session.Stop();
    }
    // One snapshot of the session per look; every step below draws from it.
    const fleet::BenchView view = m_session.Look();
    // Example: the window's Stop ended the run and no close is pending, so the stop request is
    // cleared and a later Ctrl-C is again seen as coming from outside.
    if (m_stopAsked && !view.counts.running && !m_closing) {
        // The window's own Stop has ended the run: a stop from outside is
        // told apart again.
        ClearStopRequest();
        m_stopAsked = false;
    }
    ShowRows(view);
    ShowCounts(view);
    // A negative status means none yet, so the last real one is kept for Run to return.
    if (view.counts.status >= 0) {
        m_status = view.counts.status;
    }
    EnableForRun(view);

    // m_asking is true only inside AskQuestion's message box. This look runs in that box's loop,
    // so it returns before a second box can open or the window can be destroyed.
    if (m_asking) {
        // A question answered elsewhere (Stop answers it with Cancel): its box goes.
        if (!view.question || view.question->id != m_askedId) {
            // The last active popup of the window is the open message box; a posted Cancel ends it
            // as if pressed.
            const HWND box = GetLastActivePopup(m_hwnd);
            if (box != nullptr && box != m_hwnd) {
                PostMessageW(box, WM_COMMAND, win::kIdCancel, 0);
            }
        }
        return;
    }
    // The window is destroyed only when no load runs and no box is open over it.
    if (m_closing && !view.counts.running && m_boxesOpen == 0) {
        DestroyWindow(m_hwnd);
        return;
    }
    // A unit's question waits while the window's own box or the open-file
    // dialog is open: one box at a time.
    if (view.question && m_boxesOpen == 0) {
        // Asked from this look; the message box's loop runs the next looks meanwhile.
        AskQuestion(*view.question);
    }
}

// m_askedId lets a later look see that the question shown is no longer the one waiting.
void BenchWindow::AskQuestion(const fleet::BenchQuestion& question) {
    m_asking = true;
    m_askedId = question.id;
    const std::wstring text =
        Widen(Format(res::kBenchQuestionText, question.port.c_str(), question.text.c_str()));
    const std::wstring title = Widen(res::kBenchTitle);
    // The box's own loop goes on dispatching the timer: the other rows are drawn meanwhile.
    const int answer =
        MessageBoxW(m_hwnd, text.c_str(), title.c_str(), MB_OKCANCEL | MB_ICONQUESTION);
    // m_asking is cleared before the answer goes in, so the next look can ask the next question.
    m_asking = false;
    // OK answers yes; Cancel, closing the box or a Cancel posted by OnLook answers no.
    m_session.AnswerQuestion(question.id, answer == win::kIdOk);
}

// The list is rebuilt from the view when the rows changed or their number did; otherwise only the
// rows the view names as changed are redrawn.
void BenchWindow::ShowRows(const fleet::BenchView& view) {
    const HWND list = GetDlgItem(m_hwnd, kIdRows);
    const auto n = static_cast<int>(view.rows.size());
    // While set, OnNotify takes check-box changes as the window's own drawing rather than a
    // person's choice.
    m_settingRows = true;
    if (view.rowsChanged || n != static_cast<int>(m_rows.size())) {
        // The focus stays on its row wherever the row now stands.
        const auto focused = static_cast<int>(
            SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        // The focused row is remembered by its id, not its position. Example: the row with id 7
        // focused at position 2 is focused and selected at position 3 after a port is inserted
        // above it.
        const int focusedId = focused >= 0 && focused < static_cast<int>(m_rows.size())
                                  ? m_rows[static_cast<std::size_t>(focused)].id
                                  : 0;
        // Items are added or removed at the end until the list holds n; their texts come from
        // ShowRow.
        int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        while (count < n) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = count;
            item.pszText = const_cast<wchar_t*>(L"");
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            ++count;
        }
        while (count > n) {
            SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(--count), 0);
        }
        // Fresh ShownRows have empty cells, so ShowRow writes each cell whose text is not empty.
        m_rows.assign(static_cast<std::size_t>(n), ShownRow{});
        for (int i = 0; i < n; ++i) {
            // chosen is set to the opposite of the row's value, so ShowRow always writes the check
            // box state for each rebuilt row.
            m_rows[static_cast<std::size_t>(i)].chosen =
                !view.rows[static_cast<std::size_t>(i)].chosen;
            ShowRow(i, view.rows[static_cast<std::size_t>(i)]);
            if (view.rows[static_cast<std::size_t>(i)].id == focusedId) {
                LVITEMW state{};
                state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
                state.state = LVIS_FOCUSED | LVIS_SELECTED;
                SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(&state));
            }
        }
    } else {
        // Positions outside the current rows are ignored.
        for (const int i : view.changed) {
            if (i >= 0 && i < n) {
                m_rows[static_cast<std::size_t>(i)].pending = true;
            }
        }
        // Rows whose loads only move on are drawn together a few times a
        // second, in one paint; anything else that changes in a row (its
        // result, its unit, its box) is drawn at once.
        const auto now = std::chrono::steady_clock::now();
        // Example: looks every 33 ms and kProgressEvery at 333 ms give about one progress frame in
        // every ten looks.
        const bool progressFrame = now - m_progressDrawnAt >= kProgressEvery;
        if (progressFrame) {
            m_progressDrawnAt = now;
        }
        for (int i = 0; i < n; ++i) {
            ShownRow& shown = m_rows[static_cast<std::size_t>(i)];
            const fleet::BenchRow& row = view.rows[static_cast<std::size_t>(i)];
            // A pending row waits for the progress frame only while OnlyMovedOn holds; a new
            // result, unit or box is drawn at this look.
            if (shown.pending && (progressFrame || !OnlyMovedOn(shown, row))) {
                ShowRow(i, row);
                shown.pending = false;
            }
        }
    }
    m_settingRows = false;
}

// Example: only the state, percent or time text moved, so it is true. A new tone, a changed box, a
// percent appearing or vanishing, or a changed port, unit or result text makes it false.
bool BenchWindow::OnlyMovedOn(const ShownRow& shown, const fleet::BenchRow& row) {
    if (row.tone != shown.tone || row.chosen != shown.chosen ||
        (row.percent < 0) != (shown.percent < 0)) {
        return false;
    }
    std::wstring cells[res::kBenchColumnCount];
    CellsOf(row, cells);
    // Only these three texts count; the other columns can change while a load merely moves on.
    for (const int c : {res::kColPort, res::kColUnit, res::kColResult}) {
        if (cells[c] != shown.cells[c]) {
            return false;
        }
    }
    return true;
}

// Writes to the list only what differs from m_rows[position], then records what is now shown
// there.
void BenchWindow::ShowRow(int position, const fleet::BenchRow& row) {
    const HWND list = GetDlgItem(m_hwnd, kIdRows);
    ShownRow& shown = m_rows[static_cast<std::size_t>(position)];
    shown.id = row.id;
    std::wstring cells[res::kBenchColumnCount];
    CellsOf(row, cells);
    bool drawn = false;
    for (int c = 0; c < res::kBenchColumnCount; ++c) {
        // Unchanged cells are not sent, so a look that changes nothing costs the list nothing.
        if (cells[c] == shown.cells[c]) {
            continue;
        }
        shown.cells[c] = cells[c];
        LVITEMW item{};
        item.iSubItem = c;
        // The list view copies the text from the buffer it is given, so this pointer only has to
        // last for the send.
        item.pszText = shown.cells[c].data();
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(position),
                     reinterpret_cast<LPARAM>(&item));
        drawn = true;
        // Accessible child ids start at 1 for the first item; 0 stands for the list itself.
        if (c == res::kColResult) {
            // A screen reader hears the row's new result (its description) at once.
            NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, list, OBJID_CLIENT, position + 1);
        }
    }
    // The check box is written only when it differs from what is shown.
    if (row.chosen != shown.chosen) {
        shown.chosen = row.chosen;
        LVITEMW state{};
        state.stateMask = LVIS_STATEIMAGEMASK;
        // State image 1 is the clear box and 2 the checked one.
        state.state = INDEXTOSTATEIMAGEMASK(row.chosen ? 2 : 1);
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(position),
                     reinterpret_cast<LPARAM>(&state));
    }
    // Tone and percent are drawn only by custom draw, so a change with no new text asks for a
    // redraw of that row.
    if ((row.tone != shown.tone || row.percent != shown.percent) && !drawn) {
        SendMessageW(list, LVM_REDRAWITEMS, static_cast<WPARAM>(position), position);
    }
    shown.tone = row.tone;
    shown.percent = row.percent;
    // The tooltip, one for the row: what each cell's tip adds (the device the
    // port opens and its adapter's advice, why it did not open, why the row
    // was not recorded), each on a line.
    std::string tip;
    // Example: tips "", "opens X", "" and "no record" give "opens X\nno record".
    for (const std::string& t : row.texts.tips) {
        if (!t.empty()) {
            tip += tip.empty() ? "" : "\n";
            tip += t;
        }
    }
    shown.tip = tip;
}

// Example: counts text "3 done" with notice "Not started: no file" gives "3 done   Not started: no
// file".
void BenchWindow::ShowCounts(const fleet::BenchView& view) {
    std::string text = view.countsText;
    if (!m_notice.empty()) {
        text += "   ";
        text += m_notice;
    }
    // The static is set only when its text changes, instead of being rewritten at every look.
    if (text != m_countsText) {
        m_countsText = text;
        SetText(kIdCounts, text);
    }
    const std::string record = RecordText(view.counts.notRecorded);
    if (record != m_recordText) {
        m_recordText = record;
        SetText(kIdRecord, record);
    }
}

// With no local path the record line says none. Otherwise the path is given, then the operator
// when one is named, then the number not recorded when above 0.
std::string BenchWindow::RecordText(int notRecorded) const {
    if (m_record.LocalPath().empty()) {
        return res::kBenchRecordNone;
    }
    std::string text = Format(res::kBenchRecordKept, m_record.LocalPath().c_str());
    if (!m_operatorName.empty()) {
        text += Format(res::kBenchRecordOperator, m_operatorName.c_str());
    }
    if (notRecorded > 0) {
        text += Format(res::kBenchNotRecorded, notRecorded);
    }
    return text;
}

void BenchWindow::EnableForRun(const fleet::BenchView& view) {
    const bool running = view.counts.running;
    const fleet::BenchButtons& b = view.buttons;
    // The buttons' states are touched only when the run state or one of the four buttons changed
    // since the last look.
    if (running == m_wasRunning && b.start == m_buttons.start && b.finish == m_buttons.finish &&
        b.stop == m_buttons.stop && b.retry == m_buttons.retry) {
        return;
    }
    m_wasRunning = running;
    m_buttons = b;
    // The focus is read once, before any control below is disabled.
    const HWND focus = GetFocus();
    const auto enable = [&](int id, bool on) {
        const HWND control = GetDlgItem(m_hwnd, id);
        if (!on && control == focus) {
            // The keyboard's place moves on before its control goes grey.
            const HWND next = GetDlgItem(m_hwnd, running ? kIdRows : kIdStart);
            SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
        }
        EnableWindow(control, on ? TRUE : FALSE);
    };
    // The settings can be changed only while nothing runs.
    for (const int id : {kIdImage, kIdBrowse, kIdSpeed, kIdOnlyNewer, kIdRetries, kIdRetriesSpin,
                         kIdStation, kIdAnswers}) {
        enable(id, !running);
    }
    // Which of the four buttons are enabled is the session's choice, as given in the view.
    enable(kIdStart, b.start);
    enable(kIdRetryFailed, b.retry);
    enable(kIdFinish, b.finish);
    enable(kIdStop, b.stop);
}

// Reads the controls as they stand; OnStart calls it once per Start or Retry.
fleet::BenchSettings BenchWindow::Settings() const {
    fleet::BenchSettings s;
    s.file = Narrow(win::TextOf(GetDlgItem(m_hwnd, kIdImage)));
    const auto sel = static_cast<int>(SendDlgItemMessageW(m_hwnd, kIdSpeed, CB_GETCURSEL, 0, 0));
    // With no selection CB_GETCURSEL gives CB_ERR, which is below 0, so the clamp selects the
    // first speed.
    s.baudSel = std::clamp(sel, 0, 4);
    s.baud = res::kBenchSpeedValues[s.baudSel];
    s.variant = m_variant;
    s.onlyNewer = IsDlgButtonChecked(m_hwnd, kIdOnlyNewer) == BST_CHECKED;
    BOOL read = FALSE;
    const UINT retries = GetDlgItemInt(m_hwnd, kIdRetries, &read, FALSE);
    // An empty or unreadable field counts as 0; a number above 99 counts as 99.
    s.retries = read != FALSE ? std::min(static_cast<int>(retries), kMaxRetries) : 0;
    s.station = IsDlgButtonChecked(m_hwnd, kIdStation) == BST_CHECKED;
    s.stationGoneMs = m_stationGoneMs;
    const auto answer = SendDlgItemMessageW(m_hwnd, kIdAnswers, CB_GETCURSEL, 0, 0);
    // Index 1 maps to Always and 2 to Never; any other value, CB_ERR included, maps to Ask.
    s.answers = answer == 1   ? fleet::Answers::Always
                : answer == 2 ? fleet::Answers::Never
                              : fleet::Answers::Ask;
    s.expectSha256 = m_expectSha256;
    return s;
}

// During a close no new load starts.
void BenchWindow::OnStart(bool retryFailed) {
    if (m_closing) {
        return;
    }
    std::string why;
    const fleet::BenchSettings settings = Settings();
    const bool started = retryFailed ? m_session.RetryFailed(settings, m_record.Sink(), why)
                                     : m_session.Start(settings, m_record.Sink(), why);
    // The reason stays in the counts line until the next Start that succeeds clears it.
    m_notice = started ? std::string() : Format(res::kBenchNotStarted, why.c_str());
    if (started) {
        // The session cleared the last run's stop request.
        m_stopAsked = false;
    }
    if (!started) {
        // A failed start beeps as well as showing its reason.
        MessageBeep(MB_ICONWARNING);
    }
    // The look draws the new rows, counts and buttons at once rather than at the next tick.
    OnLook();
}

void BenchWindow::OnBrowse() {
    OpenFileRequest request;
    request.filter = res::kBenchImageFilesLabel;
    request.filter += " (";
    request.filter += res::kBenchImageFilesPattern;
    request.filter += ")|";
    std::string patterns = res::kBenchImageFilesPattern;
    std::replace(patterns.begin(), patterns.end(), ' ', ';');
    request.filter += patterns;
    request.filter += "|";
    request.filter += res::kBenchAllFilesLabel;
    request.filter += " (*.*)|*.*||";
    request.initialName = Narrow(win::TextOf(GetDlgItem(m_hwnd, kIdImage)));
    std::string path;
    std::string name;
    ++m_boxesOpen;
    // Counted as an open box, so no unit's question comes up over the file dialog.
    const bool chosen = win::ChooseFile(m_hwnd, request, res::kBenchOpenTitle, path, name);
    --m_boxesOpen;
    if (chosen) {
        SetText(kIdImage, path);
        // SetText fires EN_CHANGE and starts the facts timer, so that timer is dropped and the
        // facts are shown at once.
        KillTimer(m_hwnd, kFactsTimer);
        ShowFacts();
    }
}

// An empty field shows kBenchFactsNone. Otherwise CheckFile's answer is shown in one of three
// forms: refused with its reason, a preset, or a program with its version and firmware.
void BenchWindow::ShowFacts() {
    const std::string path = Narrow(win::TextOf(GetDlgItem(m_hwnd, kIdImage)));
    std::string text;
    if (path.empty()) {
        text = res::kBenchFactsNone;
    } else {
        const fleet::FileFacts f = fleet::CheckFile(path, -1, m_variant);
        const auto blocks = static_cast<unsigned long long>(f.blocks);
        const auto sent = static_cast<unsigned long long>(f.blocksSent);
        if (!f.accepted) {
            text = Format(res::kBenchFactsRefused, f.why.c_str());
        } else if (f.preset) {
            text =
                Format(res::kBenchFactsPreset, f.modelName.c_str(), blocks, sent, f.sha256.c_str());
        } else {
            text = Format(res::kBenchFactsProgram, f.modelName.c_str(), f.version, f.firmware,
                          blocks, sent, f.sha256.c_str());
        }
    }
    SetText(kIdFacts, text);
}

// Only the row list's notices are handled; any other control's get 0.
std::intptr_t BenchWindow::OnNotify(std::intptr_t lParam) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom != kIdRows) {
        return 0;
    }
    switch (header->code) {
        case NM_CUSTOMDRAW:
            return OnCustomDraw(lParam);
        case LVN_ITEMCHANGED: {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // A change counts only if the state changed and the state image bits (the check box)
            // differ between old and new state.
            const bool boxChanged =
                (change->uChanged & LVIF_STATE) != 0 &&
                ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) != 0;
            // Changes the window made itself, or at a position outside the rows it knows, are not
            // passed on.
            if (!boxChanged || m_settingRows || change->iItem < 0 ||
                change->iItem >= static_cast<int>(m_rows.size())) {
                return 0;
            }
            // A person checked or cleared a row's box (a click, or Space).
            const bool chosen = ((change->uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2;
            ShownRow& shown = m_rows[static_cast<std::size_t>(change->iItem)];
            // Recorded so that the next ShowRow does not write the box back.
            shown.chosen = chosen;
            // The session learns the choice by the row's id, not its position.
            m_session.Choose(shown.id, chosen);
            return 0;
        }
        case LVN_GETINFOTIPW: {
            auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(lParam);
            // No tip is given for an unknown row or a missing buffer.
            if (tip->iItem < 0 || tip->iItem >= static_cast<int>(m_rows.size()) ||
                tip->pszText == nullptr || tip->cchTextMax <= 0) {
                return 0;
            }
            const ShownRow& shown = m_rows[static_cast<std::size_t>(tip->iItem)];
            // The whole port cell, then what to do about the adapter.
            std::wstring text = shown.cells[res::kColPort];
            // A row with no tips shows only its port cell.
            if (!shown.tip.empty()) {
                text += L"\n";
                text += Widen(shown.tip);
            }
            // The text is cut to fit, leaving room for the terminating zero. Example: cchTextMax
            // 80 takes at most 79 characters.
            const auto room = static_cast<std::size_t>(tip->cchTextMax - 1);
            const std::size_t n = std::min(text.size(), room);
            std::copy_n(text.c_str(), n, tip->pszText);
            tip->pszText[n] = L'\0';
            return 0;
        }
        default:
            return 0;
    }
}

// The list asks first for the whole paint, then for each item, then for each cell; only cells are
// drawn here.
std::intptr_t BenchWindow::OnCustomDraw(std::intptr_t lParam) {
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
    // Each stage's return asks for the next: CDRF_NOTIFYITEMDRAW leads to item notices,
    // CDRF_NOTIFYSUBITEMDRAW to cell notices.
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
            break;
        default:
            return CDRF_DODEFAULT;
    }
    const auto item = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
    if (item >= m_rows.size()) {
        return CDRF_DODEFAULT;
    }
    const ShownRow& row = m_rows[item];
    // Reset for every cell, so a result cell's colours do not carry on into the cells after it.
    draw->clrText = CLR_DEFAULT;
    draw->clrTextBk = CLR_DEFAULT;
    // Plain and Busy results keep the list's colours; every other tone gets ResultColours for the
    // current contrast.
    if (draw->iSubItem == res::kColResult && row.tone != fleet::RowTone::Plain &&
        row.tone != fleet::RowTone::Busy) {
        const win::CellColours colours = win::ResultColours(row.tone, m_highContrast);
        draw->clrText = colours.text;
        draw->clrTextBk = colours.back;
        // CDRF_NEWFONT makes the list draw the cell with the colours set in draw.
        return CDRF_NEWFONT;
    }
    // Only the progress cell of a row with a percent (0 or more) gets a bar; every other cell is
    // drawn by the list.
    if (draw->iSubItem != res::kColProgress || row.percent < 0) {
        return CDRF_NEWFONT;
    }
    // The bar, with its percent over it (the cell's own text says the same).
    RECT cell{};
    // LVM_GETSUBITEMRECT reads the column from top and the kind of rectangle from left, and writes
    // the rectangle back into the same RECT.
    cell.top = draw->iSubItem;
    cell.left = LVIR_BOUNDS;
    SendMessageW(draw->nmcd.hdr.hwndFrom, LVM_GETSUBITEMRECT, item,
                 reinterpret_cast<LPARAM>(&cell));
    const HDC dc = draw->nmcd.hdc;
    const HBRUSH window = GetSysColorBrush(COLOR_WINDOW);
    FillRect(dc, &cell, window);
    RECT bar = cell;
    // The bar sits 3 pixels inside the cell at each side and 2 at the top and bottom, at 96 DPI
    // and scaled.
    InflateRect(&bar, -Px(3), -Px(2));
    const win::CellColours colours = win::ProgressColours(m_highContrast);
    // Each frame and fill brush is made for one paint and deleted right after use.
    const HBRUSH frame = CreateSolidBrush(m_highContrast ? GetSysColor(COLOR_WINDOWTEXT)
                                                         : GetSysColor(COLOR_BTNSHADOW));
    FrameRect(dc, &bar, frame);
    DeleteObject(frame);
    // The fill starts inside the one-pixel frame.
    InflateRect(&bar, -1, -1);
    RECT filled = bar;
    // Example: 100 pixels inside the frame and 37 percent give a fill 37 pixels wide; the clamp
    // keeps the fill inside the bar.
    filled.right = bar.left + MulDiv(bar.right - bar.left, std::clamp(row.percent, 0, 100), 100);
    const HBRUSH fill = CreateSolidBrush(colours.text);
    FillRect(dc, &filled, fill);
    DeleteObject(fill);
    const std::wstring& percent = row.cells[res::kColProgress];
    SetBkMode(dc, TRANSPARENT);
    RECT empty = bar;
    empty.left = filled.right;
    // Over the filled part in the highlight's text colour under high contrast.
    const COLORREF onFill =
        m_highContrast ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT);
    // The percent is drawn twice, each time clipped to one part: in the fill's colour over the
    // filled part and in window text over the rest. A number that spans both parts stays readable.
    for (const auto& [clip, colour] :
         {std::pair{filled, onFill}, std::pair{empty, GetSysColor(COLOR_WINDOWTEXT)}}) {
        // SaveDC and RestoreDC undo the clip and text colour before the next pass and before the
        // list draws on.
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        SetTextColor(dc, colour);
        RECT text = bar;
        DrawTextW(dc, percent.c_str(), static_cast<int>(percent.size()), &text,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        RestoreDC(dc, saved);
    }
    // The cell is fully drawn, so the list must not paint its own text over the bar.
    return CDRF_SKIPDEFAULT;
}

}  // namespace tolvane
