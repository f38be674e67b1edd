// The file-system calls of FileSystem.h on Linux.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

bool SystemTakesPath(const std::string&) {
    return true;  // any bytes name a file
}

// Device and inode numbers together identify the file, so two paths to one file give equal ids; id
// is left untouched when stat fails.
bool IdentityOf(const std::string& path, FileIdentity& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool OpenOrCreateForWriting(const std::string& path, int& err) {
    // Without O_TRUNC, existing content stays; the descriptor only proves the file can be written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd >= 0) {
        ::close(fd);
        err = 0;
        return true;
    }
    err = errno;
    return false;
}

// An absolute "/a/b" becomes "///a/b"; a relative path passes unchanged.
std::string FileUriPath(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    return absolute ? "//" + path : path;
}

}  // namespace tolvane
