// Starting the tests' own servers (PostgreSQL, PgBouncer) as children that die with the test.
#pragma once

#include <sys/types.h>

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::test {

// The user a server of the tests runs as when the test runs as root (the
// servers refuse root): `postgres`, else `nobody`. False when neither exists.
bool ServerUser(uid_t& uid, gid_t& gid);

// Runs `args` as a child, as `uid`/`gid` when `switchUser`, in `dir`, its
// output appended to `log`; the child gets `deathSignal` when the process
// that started it dies. -1 when it cannot be started.
pid_t SpawnServer(const std::vector<std::string>& args, const std::string& dir,
                  const std::string& log, bool switchUser, uid_t uid, gid_t gid, int deathSignal);

// Waits up to `limit` for the child `pid` to end; true with its status when it did.
bool WaitExit(pid_t pid, std::chrono::steady_clock::duration limit, int& status);

// Runs `sql` as `tolvane_admin` in `db` of the server (or pooler) listening
// on the Unix socket in `dir` at `port`; `take`, when given, reads the
// result. False with the reason when it cannot connect or the statement fails.
bool RunAsAdmin(const std::string& dir, int port, const std::string& db, const std::string& sql,
                std::string& why, const std::function<void(const PGresult*)>& take = {});

// The whole text of a file ("" when it cannot be read).
std::string Slurp(const std::string& path);

}  // namespace tolvane::test
