// Who runs the program where (host, user, process), for each load's record.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// Who runs the program where, for the record of each load. Each is empty
// when the system does not tell.
std::string HostName();
// What tells this process from any other that had or will have its pid on
// this machine: on Linux the boot's id and the process's start time, on
// Windows its creation time. Empty when the system does not tell.
std::string ProcessMark();
// The id the system gives this process.
std::int64_t ProcessId();
// Whether the process `pid` whose ProcessMark() was `mark` still runs (on
// this machine). When the system will not say (no right to look), it is
// taken as running.
bool ProcessAlive(std::int64_t pid, const std::string& mark);
std::string LoginName();
// The folder the user's own data of this program belong in, created when
// missing: $XDG_DATA_HOME/tolvane (else ~/.local/share/tolvane) on Linux,
// %LOCALAPPDATA%\Tolvane on Windows. Empty when there is none.
std::string UserDataFolder();

}  // namespace tolvane
