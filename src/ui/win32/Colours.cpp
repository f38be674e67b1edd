// The colours the dialog's handler asks for.

#include "ui/win32/Win32DialogWindow.h"
#include "ui/win32/Win32Headers.h"

namespace tolvane {

std::intptr_t Win32DialogWindow::ControlColour(unsigned message, std::uintptr_t wParam,
                                               std::intptr_t lParam) {
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
    const std::int64_t colour = m_handler->OnCtlColor(id);
    if (colour < 0 || message == WM_CTLCOLORDLG) {
        return FALSE;
    }
    const auto rgb = static_cast<COLORREF>(colour & 0x00FFFFFF);
    SetBkColor(reinterpret_cast<HDC>(wParam), rgb);
    return reinterpret_cast<INT_PTR>(BrushFor(rgb));
}

HBRUSH__* Win32DialogWindow::BrushFor(std::uint32_t colour) {
    HBRUSH& brush = m_brushes[colour];
    if (brush == nullptr) {
        brush = CreateSolidBrush(colour);
    }
    return brush;
}

}  // namespace tolvane
