// Host, user and process on Linux, and whether a run's process still runs.
#include "platform/ThisMachine.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/posix/Accounts.h"

namespace tolvane {

namespace {

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The first line of a file, without its end; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The state (field 3) and start time (field 22) of /proc/PID/stat; false
// when the process is not there. The name (field 2) is in parentheses and
// may hold blanks: the fields are counted from its last ")".
bool ProcStat(const std::string& pid, char& state, std::string& startTime) {
    const std::string stat = FirstLine("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n) {
        if (n == 3) {
            state = field.empty() ? '?' : field[0];
        } else if (n == 22) {
            startTime = field;
            return true;
        }
    }
    return false;
}

std::string BootId() {
    return FirstLine("/proc/sys/kernel/random/boot_id");
}

}  // namespace

std::string ProcessMark() {
    char state = 0;
    std::string startTime;
    const std::string boot = BootId();
    if (boot.empty() || !ProcStat("self", state, startTime)) {
        return {};
    }
    return boot + "/" + startTime;
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(::getpid());
}

bool ProcessAlive(std::int64_t pid, const std::string& mark) {
    if (pid <= 0 || pid > INT_MAX) {
        return false;
    }
    const std::size_t slash = mark.find('/');
    if (!mark.empty() && slash != std::string::npos) {
        // Where the boot's id is hidden (a service that sees only processes
        // of its own in /proc), the process is looked for by itself.
        if (const std::string boot = BootId(); !boot.empty() && mark.substr(0, slash) != boot) {
            return false;  // the machine has started again since
        }
        char state = 0;
        std::string startTime;
        if (ProcStat(std::to_string(pid), state, startTime)) {
            // Another process that has the pid now, or one that has ended
            // and not yet been waited for, is not the one that was marked.
            return startTime == mark.substr(slash + 1) && state != 'Z' && state != 'X';
        }
    }
    // No mark, or /proc does not show the process: the pid alone.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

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
