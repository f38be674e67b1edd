// An image file opened for reading only, regular files alone.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// An image file opened for reading only. Only a regular file opens: a FIFO, a
// terminal, a socket or a directory would block a read or never end, and is
// refused at once. Closed by Close() or when destroyed.
class ReadOnlyFile {
  public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens an existing regular file without ever waiting; a file already
    // open is closed first. False with ErrorNumber()/ErrorText() set.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    // Reads up to n bytes from the current position. Returns fewer only at the
    // end of the file or when a read fails (then ErrorNumber() tells why); never negative.
    int Read(void* buffer, int n);
    bool SeekToBegin();
    // Length in bytes; 0 when it cannot be told.
    std::uint64_t GetLength();
    void Close();
    // The OS error of the last failed Open or Read (0 after a good Open), and
    // a line for a person: what failed, why, and the path.
    int ErrorNumber() const { return m_errno; }
    const std::string& ErrorText() const { return m_errorText; }

  private:
    void Fail(int err, const std::string& why);

    std::intptr_t m_fd = -1;  // a descriptor, or a handle where the system has those
    int m_errno = 0;
    std::string m_errorText;
    std::string m_path;
};

}  // namespace tolvane
