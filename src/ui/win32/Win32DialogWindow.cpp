// DialogWindow over Win32 dialogs: texts, states, the modal loop, key and menu routing.
#include "ui/win32/Win32DialogWindow.h"

#include "platform/StopRequest.h"
#include "platform/win32/WideText.h"
#include "res/Resource.h"
#include "ui/win32/TemplateControls.h"
#include "ui/win32/Win32Headers.h"

namespace tolvane {

using win::Narrow;
using win::Widen;

namespace {

// How long the modal loop in DoModal may sleep before it checks StopSignal again, so a stop asked
// for from outside ends an idle dialog within about 100 ms.
constexpr DWORD kStopPollMs = 100;

// The innermost dialog whose own loop is running: keyboard messages taken
// from the queue during a load go through its dialog manager.
HWND g_activeDialog = nullptr;

// At WM_INITDIALOG, lParam is the Win32DialogWindow that DoModal passed to
// CreateDialogIndirectParamW, so it is kept in DWLP_USER for every later message. Messages that
// arrive before WM_INITDIALOG find no pointer there and get FALSE, the dialog manager's default
// handling.
INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    }
    auto* self = reinterpret_cast<Win32DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    return self->HandleMessage(hwnd, message, wParam, lParam);
}

// Only IDB_PRESET is loaded as a DIB section; every other bitmap gets just the transparency and
// 3-D colour mapping.
UINT LoadFlagsFor(int bitmapId) {
    // Transparent: the top-left pixel's colour shows the button face; the
    // standard greys take the system's 3-D colours.
    UINT flags = LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS;
    if (bitmapId == res::IDB_PRESET) {
        flags |= LR_CREATEDIBSECTION;
    }
    return flags;
}

}  // namespace

// Dialog templates, icons and bitmaps are all taken from the executable's own module.
HINSTANCE__* ResourceInstance() {
    return GetModuleHandleW(nullptr);
}

// The template is looked up once here; when m_template is null, DoModal returns -1 without
// creating a window.
Win32DialogWindow::Win32DialogWindow(int templateId, HWND__* owner)
    : m_template(res::FindDialogTemplate(templateId)), m_owner(owner) {}

// The window owns every resource freed here: the window is destroyed first, then the bitmaps from
// SetItemBitmap, the brushes kept per colour in m_brushes, and the icons from SetIcon.
Win32DialogWindow::~Win32DialogWindow() {
    if (m_hwnd != nullptr) {
        DestroyWindow(m_hwnd);
    }
    for (HBITMAP bitmap : m_bitmaps) {
        DeleteObject(bitmap);
    }
    for (auto& [colour, brush] : m_brushes) {
        DeleteObject(brush);
    }
    if (m_bigIcon != nullptr) {
        DestroyIcon(m_bigIcon);
    }
    if (m_smallIcon != nullptr) {
        DestroyIcon(m_smallIcon);
    }
}

int Win32DialogWindow::DoModal(DialogHandler& handler) {
    // A non-null m_hwnd means this object's dialog is already running, so a second DoModal on it
    // is refused with -1.
    if (m_template == nullptr || m_hwnd != nullptr) {
        return -1;
    }
    const std::vector<std::uint16_t> tpl = win::BuildDialogTemplate(*m_template);
    // The current handler and the active dialog are saved so that a dialog run from inside
    // another's handler restores both on return.
    DialogHandler* const outer = m_handler;
    HWND const outerActive = g_activeDialog;
    m_handler = &handler;
    m_ended = false;
    m_result = -1;

    // WM_INITDIALOG runs the handler's OnInitDialog before this returns.
    CreateDialogIndirectParamW(ResourceInstance(), reinterpret_cast<LPCDLGTEMPLATEW>(tpl.data()),
                               m_owner, DialogProc, reinterpret_cast<LPARAM>(this));
    // m_hwnd is set only inside HandleMessage's WM_INITDIALOG, so it is still null when creation
    // failed.
    if (m_hwnd == nullptr) {
        m_handler = outer;
        return -1;
    }
    g_activeDialog = m_hwnd;
    const bool ownerWasEnabled = m_owner != nullptr && IsWindowEnabled(m_owner) != FALSE;
    if (ownerWasEnabled) {
        EnableWindow(m_owner, FALSE);
    }
    // OnInitDialog may already have called EndDialog; then the window is never shown and the loop
    // below does not run.
    if (!m_ended) {
        ShowWindow(m_hwnd, SW_SHOW);
        SetForegroundWindow(m_hwnd);
    }

    // Our own loop: an EndDialog from inside a handler (e.g. a close request
    // dispatched during a load) takes effect only once that handler returns.
    // A stop asked for from outside (StopRequest) ends the dialog as Cancel
    // would; the loop wakes for it at least every kStopPollMs.
    MSG msg;
    bool quit = false;
    while (!m_ended && !quit) {
        if (StopSignal() != 0) {
            EndDialog(res::IDCANCEL);
            break;
        }
        // Returns when input arrives, when EndDialog's WM_NULL is posted, or after kStopPollMs.
        // MWMO_INPUTAVAILABLE also wakes it for input that an earlier PeekMessageW has already
        // noticed but left in the queue.
        MsgWaitForMultipleObjectsEx(0, nullptr, kStopPollMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // The queue is drained until it is empty or the dialog has ended; m_ended is checked
        // before each message so that nothing is dispatched after EndDialog.
        while (!m_ended && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            if (msg.message == WM_QUIT) {
                // WM_QUIT belongs to the outermost loop; the dialog ends as cancelled.
                PostQuitMessage(static_cast<int>(msg.wParam));
                m_result = res::IDCANCEL;
                quit = true;
                break;
            }
            // IsDialogMessageW gives Tab, Enter and Escape their dialog meaning and turns them
            // into the OK and Cancel commands.
            if (IsDialogMessageW(m_hwnd, &msg) == FALSE) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }

    // The owner is enabled before this window goes, so that it gets the activation back.
    if (ownerWasEnabled) {
        EnableWindow(m_owner, TRUE);
    }
    // The tooltip control, owned by the window, goes with it.
    DestroyWindow(m_hwnd);
    // These are reset so that the same object can run DoModal again with a fresh window.
    m_hwnd = nullptr;
    m_tooltip = nullptr;
    m_tips.clear();
    m_droppedLists.clear();
    g_activeDialog = outerActive;
    m_handler = outer;
    return m_result;
}

// Only records the result; the window stays until DoModal's loop sees m_ended and tears it down.
// This holds even when EndDialog is called from inside a handler.
void Win32DialogWindow::EndDialog(int result) {
    m_ended = true;
    m_result = result;
    // Wakes the loop of DoModal if it is waiting for a message.
    if (m_hwnd != nullptr) {
        PostMessageW(m_hwnd, WM_NULL, 0, 0);
    }
}

// The return value is the dialog procedure's: TRUE means the message was handled, FALSE leaves it
// to the dialog manager.
std::intptr_t Win32DialogWindow::HandleMessage(HWND__* hwnd, unsigned message,
                                               std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            // CreateDialogIndirectParamW has not returned yet; the handler needs the window now.
            m_hwnd = hwnd;
            // The tooltip window is owned by the dialog, so destroying the dialog destroys it too.
            m_tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd,
                                        nullptr, ResourceInstance(), nullptr);
            if (m_tooltip != nullptr) {
                // Wide enough for a device's description; "\n" breaks a line.
                SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, 480);
            }
            // Lists are filled and watched before OnInitDialog, so the handler can already select
            // items and set item tooltips.
            win::FillControls(m_hwnd, *m_template);
            NameControls();
            WatchDroppedLists();
            const bool focusFirst = m_handler->OnInitDialog();
            // TRUE lets the dialog manager focus the first control that takes it.
            return focusFirst ? TRUE : FALSE;
        }
        case WM_COMMAND: {
            // LOWORD carries the control's id and HIWORD the notification code.
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // Buttons 1 and 2 (and Enter, Escape, the close box) are the OK and Cancel commands.
            if (id == res::IDOK) {
                m_handler->OnOK();
                return TRUE;
            }
            if (id == res::IDCANCEL) {
                m_handler->OnCancel();
                return TRUE;
            }
            const res::ControlTemplate* ctl = TemplateOf(id);
            if (ctl == nullptr) {
                return FALSE;
            }
            // Only clicks on push buttons and selection changes of drop-down lists reach the
            // handler, with the codes translated into the program's own res values.
            if (ctl->kind == res::ControlKind::PushButton && code == win::kBnClicked) {
                m_handler->OnCommand(id, res::BN_CLICKED);
                return TRUE;
            }
            if (ctl->kind == res::ControlKind::ComboList && code == win::kCbnSelChange) {
                m_handler->OnCommand(id, res::CBN_SELCHANGE);
                return TRUE;
            }
            return FALSE;
        }
        // wParam is the timer id given to SetTimer.
        case WM_TIMER:
            m_handler->OnTimer(static_cast<int>(wParam));
            return TRUE;
        case WM_SYSCOMMAND:
            // The window's own items; the system's commands (0xF000 and up)
            // get the platform's handling.
            if ((wParam & 0xFFF0) < SC_SIZE) {
                m_handler->OnSysCommand(static_cast<int>(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORDLG:
            return ControlColour(message, wParam, lParam);
        case WM_NOTIFY: {
            // The text of a list item's tooltip, asked for when it shows.
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            // Other notifications, and the tooltip's other requests, are left to the dialog
            // manager.
            if (info->hdr.hwndFrom != m_tooltip || info->hdr.code != TTN_GETDISPINFOW) {
                return FALSE;
            }
            // The returned text must outlive this message. It is either the static empty string or
            // a string stored in m_itemTips.
            info->lpszText =
                const_cast<wchar_t*>(ItemTipUnderCursor(reinterpret_cast<HWND>(info->hdr.idFrom)));
            return TRUE;
        }
        case WM_QUERYDRAGICON:
            // Returns the big icon set by SetIcon, or null when none was set.
            return reinterpret_cast<INT_PTR>(m_bigIcon);
        default:
            return FALSE;
    }
}

namespace {

// The dropped-down part of a list: a new item under the mouse renews its tooltip.
LRESULT CALLBACK DroppedListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR /*id*/, DWORD_PTR data) {
    // The last item hit is kept in the list's GWLP_USERDATA. Only a change of item makes
    // TTM_UPDATE ask for the text again, which ends in ItemTipUnderCursor.
    if (message == WM_MOUSEMOVE) {
        auto* tooltip = reinterpret_cast<HWND>(data);
        const auto hit = static_cast<DWORD>(SendMessageW(hwnd, LB_ITEMFROMPOINT, 0, lParam));
        const auto last = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (hit != last) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(hit));
            SendMessageW(tooltip, TTM_UPDATE, 0, 0);
        }
    } else if (message == WM_NCDESTROY) {
        // The subclass is removed as the list window goes, before its handle becomes invalid.
        RemoveWindowSubclass(hwnd, DroppedListProc, 0);
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

// For each drop-down list, its dropped-down list window is registered as a tool whose text is
// asked for when it shows. m_droppedLists maps that window back to the control's id, and
// ItemTipUnderCursor uses the map to find the item's tip.
void Win32DialogWindow::WatchDroppedLists() {
    if (m_tooltip == nullptr) {
        return;
    }
    for (const auto& ctl : m_template->controls) {
        if (ctl.kind != res::ControlKind::ComboList) {
            continue;
        }
        COMBOBOXINFO combo = {};
        combo.cbSize = sizeof combo;
        if (GetComboBoxInfo(Control(ctl.id), &combo) == FALSE || combo.hwndList == nullptr) {
            continue;
        }
        m_droppedLists[combo.hwndList] = ctl.id;
        TTTOOLINFOW info = {};
        info.cbSize = sizeof info;
        // TTF_SUBCLASS lets the tooltip see the list's mouse messages without forwarding from this
        // code.
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = m_hwnd;
        info.uId = reinterpret_cast<UINT_PTR>(combo.hwndList);
        info.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        SetWindowSubclass(combo.hwndList, DroppedListProc, 0,
                          reinterpret_cast<DWORD_PTR>(m_tooltip));
    }
}

// Example: the cursor is over the third item of list 12. The low word of hit is then 2 and the
// high word is 0, so the text returned is m_itemTips[12][2]. Every miss returns the empty string,
// never null.
const wchar_t* Win32DialogWindow::ItemTipUnderCursor(HWND__* list) const {
    static const wchar_t kNone[] = L"";
    const auto found = m_droppedLists.find(list);
    if (found == m_droppedLists.end()) {
        return kNone;
    }
    POINT at{};
    GetCursorPos(&at);
    ScreenToClient(list, &at);
    const auto hit =
        static_cast<DWORD>(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(at.x, at.y)));
    // LB_ITEMFROMPOINT sets the high word when the point lies outside the list's client area.
    if (HIWORD(hit) != 0) {
        return kNone;  // outside the items
    }
    const auto tips = m_itemTips.find(found->second);
    if (tips == m_itemTips.end()) {
        return kNone;
    }
    const auto tip = tips->second.find(static_cast<int>(LOWORD(hit)));
    return tip != tips->second.end() ? tip->second.c_str() : kNone;
}

// Negative ids, which unnumbered controls carry, and a dialog that is not running both yield null.
// Every item method below then does nothing.
HWND__* Win32DialogWindow::Control(int id) const {
    if (m_hwnd == nullptr || id < 0) {
        return nullptr;
    }
    return GetDlgItem(m_hwnd, id);
}

// A linear search that returns the first control with this id.
const res::ControlTemplate* Win32DialogWindow::TemplateOf(int id) const {
    if (m_template == nullptr || id < 0) {
        return nullptr;
    }
    for (const auto& ctl : m_template->controls) {
        if (ctl.id == id) {
            return &ctl;
        }
    }
    return nullptr;
}

void Win32DialogWindow::EnableItem(int id, bool enable) {
    if (HWND h = Control(id)) {
        EnableWindow(h, enable ? TRUE : FALSE);
    }
}

bool Win32DialogWindow::IsItemEnabled(int id) const {
    HWND h = Control(id);
    return h != nullptr && IsWindowEnabled(h) != FALSE;
}

int Win32DialogWindow::GetCurSel(int listId) const {
    HWND h = Control(listId);
    if (h == nullptr) {
        return -1;
    }
    const LRESULT sel = SendMessageW(h, CB_GETCURSEL, 0, 0);
    // CB_ERR, which means no selection, is mapped to -1.
    return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

void Win32DialogWindow::SetCurSel(int listId, int index) {
    HWND h = Control(listId);
    if (h == nullptr) {
        return;
    }
    const auto count = static_cast<int>(SendMessageW(h, CB_GETCOUNT, 0, 0));
    // An index out of range clears the selection. With 3 items, index 5 becomes -1 and index 2
    // stays 2.
    const int sel = index >= 0 && index < count ? index : -1;
    SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
}

void Win32DialogWindow::SetProgressRange(int id, int lower, int upper) {
    if (HWND h = Control(id)) {
        // PBM_SETRANGE32 takes the full 32-bit bounds, unlike the 16-bit PBM_SETRANGE.
        SendMessageW(h, PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
    }
}

void Win32DialogWindow::SetProgressPos(int id, int pos) {
    if (HWND h = Control(id)) {
        SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    }
}

void Win32DialogWindow::RepaintItem(int id) {
    if (HWND h = Control(id)) {
        // RDW_UPDATENOW paints before returning, rather than waiting for a WM_PAINT taken from the
        // queue.
        RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
}

void Win32DialogWindow::SetTitle(const std::string& title) {
    if (m_hwnd != nullptr) {
        SetWindowTextW(m_hwnd, Widen(title).c_str());
    }
}

std::string Win32DialogWindow::GetTitle() const {
    if (m_hwnd == nullptr) {
        return {};
    }
    // Titles longer than 511 characters come back cut short.
    wchar_t text[512] = {};
    GetWindowTextW(m_hwnd, text, 512);
    return Narrow(text);
}

// Both sizes are loaded at the system's metrics. The new icons are given to the window before the
// old ones are destroyed, so the window never holds a destroyed icon. The window object owns them
// until the next call or its destructor.
void Win32DialogWindow::SetIcon(int iconId) {
    if (m_hwnd == nullptr) {
        return;
    }
    auto load = [iconId](int metricX, int metricY) {
        return static_cast<HICON>(LoadImageW(ResourceInstance(), MAKEINTRESOURCEW(iconId),
                                             IMAGE_ICON, GetSystemMetrics(metricX),
                                             GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
    };
    HICON big = load(SM_CXICON, SM_CYICON);
    HICON small = load(SM_CXSMICON, SM_CYSMICON);
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    if (m_bigIcon != nullptr) {
        DestroyIcon(m_bigIcon);
    }
    if (m_smallIcon != nullptr) {
        DestroyIcon(m_smallIcon);
    }
    m_bigIcon = big;
    m_smallIcon = small;
}

void Win32DialogWindow::SetItemBitmap(int id, int bitmapId) {
    const res::ControlTemplate* ctl = TemplateOf(id);
    HWND h = Control(id);
    if (ctl == nullptr || h == nullptr) {
        return;
    }
    auto bitmap = static_cast<HBITMAP>(LoadImageW(ResourceInstance(), MAKEINTRESOURCEW(bitmapId),
                                                  IMAGE_BITMAP, 0, 0, LoadFlagsFor(bitmapId)));
    if (bitmap == nullptr) {
        return;  // the control shows no picture
    }
    // Each call keeps its bitmap until the destructor, even when a later call replaces the
    // picture.
    m_bitmaps.push_back(bitmap);
    // Buttons and static pictures take their image through different messages.
    if (ctl->kind == res::ControlKind::PushButton) {
        SendMessageW(h, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    } else {
        SendMessageW(h, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    }
}

// Each call adds its own separator before the item. The item's command comes back through
// WM_SYSCOMMAND to OnSysCommand.
void Win32DialogWindow::AppendSystemMenu(int command, const std::string& text) {
    if (m_hwnd == nullptr) {
        return;
    }
    HMENU menu = GetSystemMenu(m_hwnd, FALSE);
    if (menu == nullptr) {
        return;
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command), Widen(text).c_str());
}

void Win32DialogWindow::SetItemToolTip(int id, const std::string& tip) {
    HWND h = Control(id);
    if (h == nullptr || m_tooltip == nullptr) {
        return;
    }
    TTTOOLINFOW info = {};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = m_hwnd;
    info.uId = reinterpret_cast<UINT_PTR>(h);
    // An empty tip removes the control's tool and forgets its text.
    if (tip.empty()) {
        SendMessageW(m_tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        m_tips.erase(id);
        return;
    }
    // On the first call for an id this creates an empty entry, so known is false and the tool is
    // added. Because empty tips are erased, a non-empty entry means the tool is already registered
    // and only its text changes.
    std::wstring& text = m_tips[id];
    const bool known = !text.empty();
    text = Widen(tip);
    info.lpszText = text.data();
    SendMessageW(m_tooltip, known ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0,
                 reinterpret_cast<LPARAM>(&info));
}

// Tips are only stored here and read when the tooltip asks for them, so they can be set for items
// before or after the list is filled.
void Win32DialogWindow::SetListItemToolTip(int listId, int index, const std::string& tip) {
    const res::ControlTemplate* ctl = TemplateOf(listId);
    if (ctl == nullptr || ctl->kind != res::ControlKind::ComboList || index < 0) {
        return;
    }
    m_itemTips[listId][index] = Widen(tip);
}

void Win32DialogWindow::SetTimer(int timerId, unsigned intervalMs) {
    if (m_hwnd != nullptr) {
        ::SetTimer(m_hwnd, static_cast<UINT_PTR>(timerId), intervalMs, nullptr);
    }
}

void Win32DialogWindow::KillTimer(int timerId) {
    if (m_hwnd != nullptr) {
        ::KillTimer(m_hwnd, static_cast<UINT_PTR>(timerId));
    }
}

// Pumps messages from inside long work on this thread. Keys go through the innermost running
// dialog's manager, so Tab and Escape keep working.
void Win32DialogWindow::DispatchPendingEvents() {
    // Only what is waiting now: a bounded number of messages, so that a
    // stream of new ones cannot keep the load from its next block.
    constexpr int kMaxMessages = 256;
    MSG msg;
    for (int i = 0; i < kMaxMessages && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
         ++i) {
        // WM_QUIT is posted again for the outermost loop, and pumping stops at once.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (g_activeDialog == nullptr || IsDialogMessageW(g_activeDialog, &msg) == FALSE) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace tolvane
