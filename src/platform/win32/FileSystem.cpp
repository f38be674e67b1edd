// The file-system calls of FileSystem.h on Windows, with UTF-16 paths.
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/win32/WindowsHeader.h"

namespace tolvane {

namespace {

// Building a u8string makes the bytes be taken as UTF-8, so the path reaches the wide Windows
// calls as UTF-16 rather than through the ANSI code page.
std::filesystem::path FsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

// Valid UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool SystemTakesPath(const std::string& path) {
    for (std::size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        // Bytes 0x80 to 0xBF cannot start a sequence, 0xC0 and 0xC1 only start overlong forms, and
        // 0xF5 and above lead past U+10FFFF.
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || i + length > path.size()) {
            return false;
        }
        // Keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // The least code each length may carry rejects overlong forms: E0 80 80 decodes to 0,
        // below 0x800.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool IdentityOf(const std::string& path, FileIdentity& id) {
    // No access rights and every share mode, so an open file can still be looked at; backup
    // semantics lets folders open too.
    HANDLE file =
        CreateFileW(FsPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    // Filled even when the query failed; the return value tells whether id holds anything.
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return ok;
}

bool OpenOrCreateForWriting(const std::string& path, int& err) {
    errno = 0;
    // Append mode creates a missing file without truncating one that exists.
    std::ofstream probe(FsPath(path), std::ios::binary | std::ios::app);
    err = probe ? 0 : errno;
    return static_cast<bool>(probe);
}

// "C:\a\b" is "///C:/a/b"; any other path (relative, "\a" on the current
// drive, "\\server\share") is its own text with slashes.
std::string FileUriPath(const std::string& path) {
    std::string uri = path;
    std::replace(uri.begin(), uri.end(), '\\', '/');
    // A drive letter is recognized by ':' as the second character: "C:\a\b" becomes "C:/a/b" and
    // then "///C:/a/b".
    const bool absolute = uri.size() > 1 && uri[1] == ':';
    return absolute ? "///" + uri : uri;
}

}  // namespace tolvane
