#pragma once

#include <string>

namespace tolvane {

// Who runs the program where, for the record of each load. Each is empty
// when the system does not tell.
std::string HostName();
std::string LoginName();
// The folder the user's own data of this program belong in, created when
// missing: $XDG_DATA_HOME/tolvane (else ~/.local/share/tolvane) on Linux,
// %LOCALAPPDATA%\Tolvane on Windows. Empty when there is none.
std::string UserDataFolder();

}  // namespace tolvane
