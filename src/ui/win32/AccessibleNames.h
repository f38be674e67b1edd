// Accessible names for controls made in code (the bench window's), for screen readers.
#pragma once

#include <string>
#include <vector>

struct HWND__;

// Accessible names and values for controls made in code rather than from a
// template (the bench window's), through the same objects as the template
// controls get. For .cpp files of the Windows build only.
namespace tolvane::win {

// The control answers a screen reader with `name`; with `valueIsText`, its
// value is the text it shows (a field's contents, a status line).
void NameControl(HWND__* control, const std::wstring& name, bool valueIsText);

// A report-view list whose rows a screen reader reads one by one: the list
// is called `name`; each row is a list item named by its first cell, whose
// description gives every other cell after its column's name
// ("Unit: R15, firmware 148; State: ..."), and whose state says whether its
// box is checked. The texts are the list's own item texts.
void MakeRowsReadable(HWND__* list, const std::wstring& name,
                      const std::vector<std::wstring>& columnNames);

}  // namespace tolvane::win
