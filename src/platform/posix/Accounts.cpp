// User and group names from their ids, with the reentrant lookups.
#include "platform/posix/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace tolvane {

namespace {

// getpwuid_r, getgrgid_r: (id, entry, buffer, size, result) -> 0 or an errno value.
template <typename Entry, typename Id>
using ReentrantLookup = int (*)(Id, Entry*, char*, std::size_t, Entry**);

constexpr std::size_t kFirstBuffer = 1024;        // when the system suggests no size
constexpr std::size_t kLargestBuffer = 1u << 20;  // a group of many members fits

// One text field of the entry for `id`. The buffer starts at the size the
// system suggests (sysconf answers -1 where it has none) and doubles while
// the entry does not fit.
template <typename Entry, typename Id>
std::string FieldOf(ReentrantLookup<Entry, Id> lookup, int sizeName, Id id, char* Entry::*field) {
    const long suggested = sysconf(sizeName);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : kFirstBuffer);
    Entry entry{};
    Entry* found = nullptr;
    for (;;) {
        const int err = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < kLargestBuffer) {
            buffer.resize(buffer.size() * 2);
        } else if (err != EINTR) {
            break;
        }
    }
    if (found == nullptr || found->*field == nullptr) {
        return {};
    }
    return found->*field;
}

}  // namespace

std::string UserNameOf(uid_t uid) {
    return FieldOf(getpwuid_r, _SC_GETPW_R_SIZE_MAX, uid, &passwd::pw_name);
}

std::string GroupNameOf(gid_t gid) {
    return FieldOf(getgrgid_r, _SC_GETGR_R_SIZE_MAX, gid, &group::gr_name);
}

std::string HomeFolderOf(uid_t uid) {
    return FieldOf(getpwuid_r, _SC_GETPW_R_SIZE_MAX, uid, &passwd::pw_dir);
}

}  // namespace tolvane
