/*
 * Starts, waits for and queries the tests' server processes. SpawnServer forks a child that drops
 * to the server user, arms a parent-death signal, redirects its output and execs; WaitExit polls
 * that child until it ends; RunAsAdmin opens one libpq connection over the Unix socket for a
 * single statement; Slurp reads a whole file.
 */
#include "support/ServerProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolvane::test {

bool ServerUser(uid_t& uid, gid_t& gid) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) {
        pw = ::getpwnam("nobody");
    }
    if (pw == nullptr) {
        return false;
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

// Everything the child does between fork and exec is async-signal-safe; the
// strings are made before the fork.
pid_t SpawnServer(const std::vector<std::string>& args, const std::string& dir,
                  const std::string& log, bool switchUser, uid_t uid, gid_t gid, int deathSignal) {
    // argv needs non-const char pointers, so they point into this copy, which outlives the exec.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // The parent gets the child's pid, or -1 when fork failed.
    if (pid != 0) {
        return pid;
    }
    // The child inherits the caller's blocked signals and exec keeps them, so they are cleared for
    // the server to see its signals.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Groups and gid must change while still privileged, so before setuid; the exit codes 126,
    // 125, 124 and 127 tell apart which step failed.
    if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
        ::_exit(126);
    }
    // After the change of user, which clears it.
    ::prctl(PR_SET_PDEATHSIG, deathSignal);
    // If the parent died before prctl, no death signal would ever come.
    if (::getppid() != parent) {
        ::_exit(125);
    }
    // Opened as the switched user, so the log must be writable by it; the dup2 copies lose
    // O_CLOEXEC and survive the exec.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
        ::chdir(dir.c_str()) != 0) {
        ::_exit(124);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

bool WaitExit(pid_t pid, std::chrono::steady_clock::duration limit, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // ECHILD counts as ended but leaves status untouched.
        if (got == pid || (got < 0 && errno == ECHILD)) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Polls every 10 ms, so it may return up to that much after the limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool RunAsAdmin(const std::string& dir, int port, const std::string& db, const std::string& sql,
                std::string& why, const std::function<void(const PGresult*)>& take) {
    const std::string info = "host=" + dir + " port=" + std::to_string(port) + " dbname=" + db +
                             " user=tolvane_admin connect_timeout=5";
    PGconn* c = PQconnectdb(info.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (!ok) {
        why = PQerrorMessage(c);
    } else {
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        // Only these two count; an empty statement or any other status is a failure.
        ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok) {
            why = sql + ": " + PQresultErrorMessage(r);
        } else if (take) {
            // The result is cleared right after, so take must not keep the pointer.
            take(r);
        }
        PQclear(r);
    }
    // Finished on both paths, including a failed connection.
    PQfinish(c);
    return ok;
}

}  // namespace tolvane::test
