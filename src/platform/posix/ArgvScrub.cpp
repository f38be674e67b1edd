// Hiding a password from /proc/PID/cmdline by overwriting the argument in place.
#include "platform/ArgvScrub.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

// On Linux the process list (/proc/PID/cmdline, ps) reads the arguments from
// the process's own memory, where argv points: what is written there is what
// others see. An argument is rewritten within its own bytes; the room the
// secret leaves is filled with NUL bytes.
int HideInCommandLine(int argc, char** argv, const std::string& secret) {
    if (secret.empty()) {
        return 0;
    }
    const std::string stars(std::min<std::size_t>(3, secret.size()), '*');
    int hidden = 0;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::size_t length = std::strlen(argv[i]);
        std::string text(argv[i], length);
        std::size_t at = 0;
        bool changed = false;
        while ((at = text.find(secret, at)) != std::string::npos) {
            text.replace(at, secret.size(), stars);
            at += stars.size();
            changed = true;
            ++hidden;
        }
        if (changed) {
            std::memset(argv[i], 0, length);
            std::memcpy(argv[i], text.data(), text.size());
        }
    }
    return hidden;
}

}  // namespace tolvane
