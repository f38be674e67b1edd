// The Windows command line's arguments in UTF-8.
#pragma once

#include <string>

namespace tolvane::win {

// The argument text of a Windows command line (GetCommandLineW) in UTF-8: the
// program's name skipped, quoted or not, then every character up to 0x20.
std::string ArgumentText(const wchar_t* commandLine);

}  // namespace tolvane::win
