// Host, user and process on Windows, and whether a run's process still runs.
#include "platform/ThisMachine.h"

#include <string>

#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"

namespace tolvane {

namespace {

// The creation time of an open process, in 100 ns since 1601; 0 when the
// system does not tell.
unsigned long long CreationTime(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) {
        return 0;
    }
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::string ProcessMark() {
    const unsigned long long created = CreationTime(GetCurrentProcess());
    return created != 0 ? std::to_string(created) : std::string();
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

bool ProcessAlive(std::int64_t pid, const std::string& mark) {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // No right to look: taken as running; otherwise no such process.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    const unsigned long long created = CreationTime(process);
    CloseHandle(process);
    // Another process that has the pid now is not the one that was marked.
    return running && (mark.empty() || created == 0 || std::to_string(created) == mark);
}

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
