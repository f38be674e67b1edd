// The colours the dialog's handler asks for, and those of the bench window's cells.

#include "ui/win32/Colours.h"

#include "ui/win32/Win32DialogWindow.h"
#include "ui/win32/Win32Headers.h"

namespace tolvane {

// Handles a control's colour message: the handler picks a colour by the control's id. A negative
// colour, or the dialog's own background message, returns FALSE, so the system's colours are used.
// Otherwise the low 24 bits become the text background on the device context, and a brush of the
// same colour paints the rest of the control.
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

// Keeps one brush per colour, made on its first use and reused afterwards, so repeated paints do
// not make a new brush each time.
HBRUSH__* Win32DialogWindow::BrushFor(std::uint32_t colour) {
    HBRUSH& brush = m_brushes[colour];
    if (brush == nullptr) {
        brush = CreateSolidBrush(colour);
    }
    return brush;
}

}  // namespace tolvane

namespace tolvane::win {

// Returns false both when the query fails and when high contrast is off.
bool HighContrast() {
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) != FALSE &&
           (hc.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

CellColours ResultColours(fleet::RowTone tone, bool highContrast) {
    // In high contrast every tone gets the system's window text and background, and Busy and Plain
    // fall back to these colours as well.
    const CellColours plain{GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW)};
    if (highContrast) {
        return plain;
    }
    // Dark text on a light ground: each pair reads at a contrast of 7:1 or more.
    switch (tone) {
        case fleet::RowTone::Good:
            return {RGB(0x00, 0x55, 0x00), RGB(0xC6, 0xEF, 0xCE)};
        case fleet::RowTone::Current:
            return {RGB(0x1F, 0x3A, 0x6E), RGB(0xDD, 0xEB, 0xF7)};
        case fleet::RowTone::Bad:
            return {RGB(0x8B, 0x00, 0x00), RGB(0xFF, 0xD5, 0xD9)};
        case fleet::RowTone::Busy:
        case fleet::RowTone::Plain:
            break;
    }
    return plain;
}

CellColours ProgressColours(bool highContrast) {
    if (highContrast) {
        return {GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_WINDOW)};
    }
    // Outside high contrast the filled part is a fixed light green; the empty part is the system's
    // window colour in both cases.
    return {RGB(0x9C, 0xD8, 0xA8), GetSysColor(COLOR_WINDOW)};
}

}  // namespace tolvane::win
