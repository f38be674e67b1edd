// What the Qt window needs of the environment before Qt starts.
#include "ui/qt/Environment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/Accounts.h"

namespace tolvane {

namespace {

// What the window library accepts as a runtime folder without creating or
// changing anything: a folder of this user's with mode 0700 exactly.
bool Suitable(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

void ProvideRuntimeDir() {
    if (const char* set = getenv("XDG_RUNTIME_DIR"); set != nullptr && *set != '\0') {
        return;
    }
    std::string home;
    if (const char* h = getenv("HOME"); h != nullptr && *h != '\0') {
        home = h;
    } else {
        home = HomeFolderOf(geteuid());
    }
    for (const std::string& candidate : {"/run/user/" + std::to_string(geteuid()), home}) {
        if (Suitable(candidate)) {
            setenv("XDG_RUNTIME_DIR", candidate.c_str(), 1);
            return;
        }
    }
}

}  // namespace tolvane
