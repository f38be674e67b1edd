#include "platform/ThisMachine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix/Accounts.h"

namespace tolvane {

namespace {

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::string LoginName() {
    return UserNameOf(::geteuid());
}

std::string UserDataFolder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
            home = h;
        } else {
            home = HomeFolderOf(::geteuid());
        }
        if (home.empty()) {
            return {};
        }
        // ~/.local/share, each level made when missing.
        if (!MakeFolder(home + "/.local") || !MakeFolder(home + "/.local/share")) {
            return {};
        }
        base = home + "/.local/share";
    }
    const std::string folder = base + "/tolvane";
    if (!MakeFolder(base) || !MakeFolder(folder)) {
        return {};
    }
    return folder;
}

}  // namespace tolvane
