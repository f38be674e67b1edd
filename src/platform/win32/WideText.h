// UTF-8 and UTF-16 for the wide Win32 functions.
#pragma once

#include <string>
#include <vector>

// UTF-8 <-> UTF-16 for the wide Win32 functions. For .cpp files of the
// Windows build only.
namespace tolvane::win {

// An empty result for text that is not valid UTF-8 (or UTF-16).
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// The system's text for a GetLastError() value, in UTF-8, without the line end.
std::string SystemErrorText(unsigned long error);

// The program's arguments (the program's name first) in UTF-8, from the
// command line as the system keeps it. main()'s own are in the ANSI code
// page, which cannot hold every file name (letters of other scripts become
// "?"); a program whose texts are UTF-8 takes these instead.
std::vector<std::string> Utf8Arguments();

}  // namespace tolvane::win
