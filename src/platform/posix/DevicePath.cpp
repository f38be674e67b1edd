// A device path with its links resolved, so that two names of one device compare equal.
#include <climits>
#include <cstdlib>

#include "platform/ComPorts.h"

namespace tolvane {

std::string CanonicalDevicePath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return path;
    }
    return resolved;
}

}  // namespace tolvane
