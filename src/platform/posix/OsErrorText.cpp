// errno's words, thread-safe, whichever strerror_r the C library gives.
#include "platform/posix/OsErrorText.h"

#include <cstring>

namespace tolvane {

namespace {

// strerror_r comes in two kinds, and the C library's feature macros pick one:
// the XSI one fills the buffer and returns 0 or an error number, the GNU one
// returns the text, in the buffer or in a constant string of its own. The
// return type picks the overload that reads it.
[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

[[maybe_unused]] const char* TextOf(const char* result, const char* /*buffer*/) {
    return result;
}

}  // namespace

std::string OsErrorText(int err) {
    char buffer[256] = {};
    const char* text = TextOf(strerror_r(err, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        return "Unknown error " + std::to_string(err);
    }
    return text;
}

}  // namespace tolvane
