// ReadOnlyFile on Linux: only a regular file opens, never a FIFO or a device.
#include "platform/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/OsErrorText.h"

namespace tolvane {

namespace {

// Names the file type for Open's error text; Open calls it only for files that are not regular, so
// the last return covers any kind not tested here.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a pipe (FIFO)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

// Only the last failure is kept: the reason followed by the path given to Open, e.g. "No such
// file: /tmp/x".
void ReadOnlyFile::Fail(int err, const std::string& why) {
    m_errno = err;
    m_errorText = why + ": " + m_path;
}

bool ReadOnlyFile::Open(const std::string& path) {
    // Closing first keeps a second Open from leaking the earlier descriptor; the error state is
    // reset so that a success leaves none.
    Close();
    m_path = path;
    m_errno = 0;
    m_errorText.clear();
    // O_NONBLOCK: opening a FIFO without a writer, or a terminal, returns at
    // once instead of waiting; what it is then decides.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        Fail(err, err == ENOENT ? "No such file" : OsErrorText(err));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        Fail(err, OsErrorText(err));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // EISDIR for a folder and EINVAL for any other kind, so callers can tell them apart by
        // number.
        Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
             std::string("Not a regular file (") + KindOf(st.st_mode) + ")");
        return false;
    }
    m_fd = fd;
    return true;
}

int ReadOnlyFile::Read(void* buffer, int n) {
    if (m_fd < 0 || n <= 0) {
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    int total = 0;
    // Reads until n bytes or end of file, retrying on EINTR, so a short count means end of file or
    // an error; bytes read before an error are still returned.
    while (total < n) {
        const ssize_t got =
            ::read(static_cast<int>(m_fd), out + total, static_cast<size_t>(n - total));
        if (got > 0) {
            total += static_cast<int>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            Fail(err, std::string("Read error (") + OsErrorText(err) + ")");
            break;
        }
    }
    return total;
}

bool ReadOnlyFile::SeekToBegin() {
    if (m_fd < 0) {
        return false;
    }
    // lseek returns the new offset, which must be 0 for the seek to count.
    if (::lseek(static_cast<int>(m_fd), 0, SEEK_SET) != 0) {
        const int err = errno;
        Fail(err, OsErrorText(err));
        return false;
    }
    return true;
}

std::uint64_t ReadOnlyFile::GetLength() {
    struct stat st {};
    // A closed file or a failed fstat gives 0, the same as an empty file.
    if (m_fd < 0 || fstat(static_cast<int>(m_fd), &st) != 0 || st.st_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void ReadOnlyFile::Close() {
    if (m_fd >= 0) {
        ::close(static_cast<int>(m_fd));
        m_fd = -1;
    }
}

}  // namespace tolvane
