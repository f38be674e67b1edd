// ReadOnlyFile on Windows, with UTF-16 paths.
#include "platform/ReadOnlyFile.h"

#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"

namespace tolvane {

namespace {

// m_fd keeps the HANDLE as an integer and is -1 after Close.
HANDLE AsHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

// Only records the error code and the text "why: path". It leaves the open state as it is.
void ReadOnlyFile::Fail(int err, const std::string& why) {
    m_errno = err;
    m_errorText = why + ": " + m_path;
}

// Any earlier handle and error are dropped first. A failed open therefore leaves the file closed,
// with m_errno and m_errorText describing this path only.
bool ReadOnlyFile::Open(const std::string& path) {
    Close();
    m_path = path;
    m_errno = 0;
    m_errorText.clear();
    // Paths are UTF-8 throughout the program; the wide function takes any name.
    const std::wstring name = win::Widen(path);
    // Widen gives empty both for an empty path and for invalid UTF-8, so the original path decides
    // which message applies.
    if (name.empty()) {
        if (path.empty()) {
            Fail(ERROR_FILE_NOT_FOUND, "No such file");
        } else {
            Fail(ERROR_NO_UNICODE_TRANSLATION, "Not a valid file name (not UTF-8)");
        }
        return false;
    }
    // A folder cannot be opened as a file at all; say what it is.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // A missing path also gives INVALID_FILE_ATTRIBUTES. It falls through, and CreateFileW then
    // reports "No such file".
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Fail(ERROR_DIRECTORY, "Not a regular file (a folder)");
        return false;
    }
    // OPEN_EXISTING never creates a file. FILE_SHARE_READ lets others read but refuses writers
    // while the file is open here.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        Fail(static_cast<int>(err), err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                                        ? "No such file"
                                        : win::SystemErrorText(err));
        return false;
    }
    // Only a file on disk is an image: a device (CON, NUL, COM1) or a pipe
    // would block a read or never end.
    const DWORD type = GetFileType(h);
    // m_fd is not set yet, so Close would not release this handle; it must be closed here.
    if (type != FILE_TYPE_DISK) {
        CloseHandle(h);
        Fail(ERROR_INVALID_FUNCTION, type == FILE_TYPE_PIPE ? "Not a regular file (a pipe)"
                                                            : "Not a regular file (a device)");
        return false;
    }
    m_fd = reinterpret_cast<std::intptr_t>(h);
    return true;
}

// Loops until n bytes are read, end of file (0 bytes) or an error. It returns the count gathered
// so far even after an error. For a 100-byte file read 64 at a time, the calls give 64, 36, then
// 0.
int ReadOnlyFile::Read(void* buffer, int n) {
    if (!IsOpen() || n <= 0) {
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    int total = 0;
    while (total < n) {
        DWORD got = 0;
        if (!ReadFile(AsHandle(m_fd), out + total, static_cast<DWORD>(n - total), &got, nullptr)) {
            const DWORD err = GetLastError();
            Fail(static_cast<int>(err), "Read error (" + win::SystemErrorText(err) + ")");
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<int>(got);
    }
    return total;
}

// Does not clear an earlier error.
bool ReadOnlyFile::SeekToBegin() {
    if (!IsOpen()) {
        return false;
    }
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(AsHandle(m_fd), zero, nullptr, FILE_BEGIN)) {
        const DWORD err = GetLastError();
        Fail(static_cast<int>(err), win::SystemErrorText(err));
        return false;
    }
    return true;
}

// Returns 0 when closed or when the size query fails, which cannot be told apart from an empty
// file.
std::uint64_t ReadOnlyFile::GetLength() {
    LARGE_INTEGER size{};
    if (!IsOpen() || !GetFileSizeEx(AsHandle(m_fd), &size) || size.QuadPart < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Can be called repeatedly. It keeps the last error text.
void ReadOnlyFile::Close() {
    if (IsOpen()) {
        CloseHandle(AsHandle(m_fd));
        m_fd = -1;
    }
}

}  // namespace tolvane
