// The Windows command line split into arguments, in UTF-8.
#include "ui/win32/WideArguments.h"

#include "platform/win32/WideText.h"

namespace tolvane::win {

std::string ArgumentText(const wchar_t* commandLine) {
    if (commandLine == nullptr) {
        return {};
    }
    const wchar_t* p = commandLine;
    if (*p == L'"') {
        // A quoted name ends at the next quote; its blanks belong to it.
        ++p;
        while (*p != L'\0' && *p != L'"') {
            ++p;
        }
        if (*p == L'"') {
            ++p;
        }
    } else {
        while (*p > L' ') {
            ++p;
        }
    }
    while (*p != L'\0' && *p <= L' ') {
        ++p;
    }
    return Narrow(p);
}

}  // namespace tolvane::win
