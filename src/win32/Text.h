#pragma once

#include <string>

namespace tolvane::win {

// Texts of the core are UTF-8; the window speaks UTF-16. A text ends at its
// first zero character, as a control's text does.
std::wstring ToWide(const std::string& text);
std::string ToUtf8(const std::wstring& text);

}  // namespace tolvane::win
