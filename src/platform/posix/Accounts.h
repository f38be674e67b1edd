// User and group names on Linux, safe to look up from any thread.
#pragma once

// Entries of the user and group databases, looked up with the reentrant calls:
// a bench's unit threads may explain a refused port at the same time.

#include <sys/types.h>

#include <string>

namespace tolvane {

// Each is empty when the database has no such entry (or cannot be read).
std::string UserNameOf(uid_t uid);
std::string GroupNameOf(gid_t gid);
std::string HomeFolderOf(uid_t uid);

}  // namespace tolvane
