// The controls of a dialog made from its template, in Win32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "res/DialogTemplates.h"

struct HWND__;

// The controls of a dialog made from its template: one adapter per kind of
// control, the one place where a template becomes Win32 controls.
namespace tolvane::win {

// Window-class atoms of the predefined control classes in a dialog template.
inline constexpr std::uint16_t kAtomButton = 0x0080;
inline constexpr std::uint16_t kAtomEdit = 0x0081;
inline constexpr std::uint16_t kAtomStatic = 0x0082;
inline constexpr std::uint16_t kAtomComboBox = 0x0085;

// An extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items)
// made from one of the program's dialog templates, ready for
// CreateDialogIndirectParamW. The dialog is created hidden and centred; lists
// are filled after creation, since the template carries no initialisation data.
std::vector<std::uint16_t> BuildDialogTemplate(const res::DialogTemplate& tpl);

// Window style and extended style of one control, as the template describes it.
struct ControlStyle {
    std::uint32_t style;
    std::uint32_t exStyle;
};
ControlStyle StyleOf(const res::ControlTemplate& ctl);

// What the template could not carry, given to the controls of the created
// dialog `dlg`: the items of the lists.
void FillControls(HWND__* dlg, const res::DialogTemplate& tpl);

// The text of a window as it shows it (a drop-down list: its selection).
std::wstring TextOf(HWND__* window);

}  // namespace tolvane::win
