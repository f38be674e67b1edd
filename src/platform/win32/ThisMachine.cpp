#include "platform/ThisMachine.h"

#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"

namespace tolvane {

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(name, &size) == 0) {
        return {};
    }
    return win::Narrow(std::wstring(name, size));
}

std::string LoginName() {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (GetUserNameW(name, &size) == 0 || size == 0) {
        return {};
    }
    return win::Narrow(std::wstring(name, size - 1));
}

std::string UserDataFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    const std::wstring folder = std::wstring(base, n) + L"\\Tolvane";
    if (CreateDirectoryW(folder.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        return {};
    }
    return win::Narrow(folder);
}

}  // namespace tolvane
