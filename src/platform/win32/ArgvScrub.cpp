// Hiding a password from the command line other processes read on Windows.
#include "platform/ArgvScrub.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"

namespace tolvane {

namespace {

// Replaces each `secret` in `text` by `stars`; how many.
template <typename Text>
int Replace(Text& text, const Text& secret, const Text& stars) {
    int hidden = 0;
    for (std::size_t at = 0; (at = text.find(secret, at)) != Text::npos; at += stars.size()) {
        text.replace(at, secret.size(), stars);
        ++hidden;
    }
    return hidden;
}

}  // namespace

// Other processes read a process's command line from its own memory (the
// process parameters' CommandLine, the buffer GetCommandLineW gives): it is
// rewritten within its own length, the room the secret leaves filled with
// blanks. argv is the program's UTF-8 copy of it, rewritten the same way.
int HideInCommandLine(int argc, char** argv, const std::string& secret) {
    if (secret.empty()) {
        return 0;
    }
    const std::size_t starCount = std::min<std::size_t>(3, secret.size());
    int hidden = 0;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::size_t length = std::strlen(argv[i]);
        std::string text(argv[i], length);
        if (const int n = Replace(text, secret, std::string(starCount, '*')); n > 0) {
            std::memset(argv[i], 0, length);
            std::memcpy(argv[i], text.data(), text.size());
            hidden += n;
        }
    }
    const std::wstring wideSecret = win::Widen(secret);
    wchar_t* line = GetCommandLineW();
    if (wideSecret.empty() || line == nullptr) {
        return hidden;
    }
    const std::size_t length = std::wcslen(line);
    std::wstring text(line, length);
    if (Replace(text, wideSecret, std::wstring(starCount, L'*')) > 0) {
        std::fill(line, line + length, L' ');
        std::copy(text.begin(), text.end(), line);
    }
    return hidden;
}

}  // namespace tolvane
