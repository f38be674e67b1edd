// A device name in one form (no \\.\ prefix, upper case), so that two names of one port compare equal.
#include <cctype>

#include "platform/ComPorts.h"

namespace tolvane {

std::string CanonicalDevicePath(const std::string& path) {
    std::string name = path;
    for (const char* prefix : {"\\\\.\\", "//./"}) {
        const std::string p = prefix;
        if (name.compare(0, p.size(), p) == 0) {
            name = name.substr(p.size());
            break;
        }
    }
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

}  // namespace tolvane
