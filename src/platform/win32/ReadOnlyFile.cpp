#include "platform/ReadOnlyFile.h"

#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"

namespace tolvane {

namespace {

HANDLE AsHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

bool ReadOnlyFile::Open(const std::string& path) {
    Close();
    m_errno = 0;
    // Paths are UTF-8 throughout the program; the wide function takes any name.
    const std::wstring name = win::Widen(path);
    if (name.empty()) {
        m_errno = path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_NO_UNICODE_TRANSLATION;
        return false;
    }
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_errno = static_cast<int>(GetLastError());
        return false;
    }
    // Only a file on disk is an image: not a directory, a device (CON, COM1,
    // NUL) or a pipe.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        m_errno = ERROR_ACCESS_DENIED;
        return false;
    }
    m_fd = reinterpret_cast<std::intptr_t>(h);
    return true;
}

int ReadOnlyFile::Read(void* buffer, int n) {
    if (!IsOpen() || n <= 0) {
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    int total = 0;
    while (total < n) {
        DWORD got = 0;
        if (!ReadFile(AsHandle(m_fd), out + total, static_cast<DWORD>(n - total), &got, nullptr)) {
            m_errno = static_cast<int>(GetLastError());
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<int>(got);
    }
    return total;
}

bool ReadOnlyFile::SeekToBegin() {
    if (!IsOpen()) {
        return false;
    }
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(AsHandle(m_fd), zero, nullptr, FILE_BEGIN)) {
        m_errno = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

std::uint64_t ReadOnlyFile::GetLength() {
    LARGE_INTEGER size{};
    if (!IsOpen() || !GetFileSizeEx(AsHandle(m_fd), &size) || size.QuadPart < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void ReadOnlyFile::Close() {
    if (IsOpen()) {
        CloseHandle(AsHandle(m_fd));
        m_fd = -1;
    }
}

}  // namespace tolvane
