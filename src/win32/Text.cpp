/*
 * Converts text between the core's UTF-8 and the window's UTF-16 with the Windows conversion
 * calls. Each direction makes two passes: the first asks only for the length, and the second fills
 * a buffer of exactly that size. Input is cut at its first zero character, and empty input gives
 * empty output without any call.
 */
#include "win32/Text.h"

#include "win32/Win32Headers.h"

namespace tolvane::win {

std::wstring ToWide(const std::string& text) {
    const std::string s = text.substr(0, text.find('\0'));
    if (s.empty()) {
        return {};
    }
    // A null buffer with size 0 makes the call return the length needed, so the second call can
    // fill the string in place with no spare zero at its end.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string ToUtf8(const std::wstring& text) {
    const std::wstring s = text.substr(0, text.find(L'\0'));
    if (s.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

}  // namespace tolvane::win
