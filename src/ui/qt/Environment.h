// The environment set right before the Qt window starts (a runtime folder).
#pragma once

namespace tolvane {

// Before the window library starts: when the environment names no runtime
// folder (cron, ssh, a service), name an existing one that is the user's
// own with mode 0700 (/run/user/<uid>, else the home folder when it is
// private), so that the library does not create $TMPDIR/runtime-<user>.
// The program writes no files or folders.
void ProvideRuntimeDir();

}  // namespace tolvane
