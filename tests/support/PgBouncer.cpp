/*
 * Runs a private PgBouncer for tests in front of a PgServer. Start finds the program and reads the
 * tolvane role's SCRAM secret from the server. It then writes the users, hba and ini files into
 * the object's own temporary folder, hands them to the server's user when running as root, spawns
 * the process and polls the admin console until it answers. Stop and the destructor send SIGTERM,
 * then SIGKILL after the limit. Console and ServerConnections reach the console through RunAsAdmin
 * on the socket in that same folder.
 */
#include "support/PgBouncer.h"

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/ServerProcess.h"

namespace tolvane::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(10);

// Prefers the packaged path; otherwise asks the shell and takes the first line of its output with
// the trailing newline and spaces cut. An empty string means none was found.
std::string FindPgBouncer() {
    if (::access("/usr/sbin/pgbouncer", X_OK) == 0) {
        return "/usr/sbin/pgbouncer";
    }
    if (FILE* p = ::popen("command -v pgbouncer 2>/dev/null", "r")) {
        char line[4096] = {};
        const bool got = std::fgets(line, sizeof line, p) != nullptr;
        ::pclose(p);
        std::string path = got ? line : "";
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) {
            path.pop_back();
        }
        return path;
    }
    return "";
}

}  // namespace

PgBouncer::~PgBouncer() {
    std::string ignored;
    Stop(ignored);
}

bool PgBouncer::Start(const Settings& settings, std::string& why) {
    // A second Start does nothing, so the settings of a later call are not applied.
    if (m_pid > 0) {
        return true;
    }
    const std::string& dir = m_dir.Path();
    const std::string program = FindPgBouncer();
    if (program.empty()) {
        why = "no pgbouncer: install the Debian package pgbouncer (scripts/install-deps)";
        return false;
    }
    // sizeof on the literal counts its terminating NUL, so the check keeps the folder plus the
    // socket name within 107 bytes.
    if (dir.empty() || dir.size() + sizeof "/.s.PGSQL.6432" > 107) {
        why = "no temporary folder for PgBouncer's socket";
        return false;
    }
    // The tests' role logs in to PgBouncer with the secret the server keeps.
    std::string secret;
    // The server must already be running; the first row's first column is the stored verifier.
    if (!m_server.Admin("postgres", "SELECT rolpassword FROM pg_authid WHERE rolname = 'tolvane'",
                        why, &secret)) {
        return false;
    }
    if (secret.rfind("SCRAM-SHA-256$", 0) != 0) {
        why = "the role tolvane has no SCRAM secret on the server";
        return false;
    }
    // The empty secret pairs with hba's trust line: tolvane_admin needs no password, and only on
    // the console database.
    std::ofstream(dir + "/users.txt") << "\"tolvane\" \"" << secret << "\"\n"
                                      << "\"tolvane_admin\" \"\"\n";
    std::ofstream(dir + "/hba.conf") << "local pgbouncer tolvane_admin trust\n"
                                     << "local all tolvane scram-sha-256\n";
    // Every database of the server, through its socket; a server that goes
    // away is tried again after a second, not fifteen.
    std::ofstream(dir + "/pgbouncer.ini")
        << "[databases]\n"
        << "* = host=" << m_server.SocketDir() << " port=" << m_server.Port() << "\n"
        << "[pgbouncer]\n"
        << "listen_addr =\n"
        << "listen_port = " << m_port << "\n"
        << "unix_socket_dir = " << dir << "\n"
        << "auth_type = hba\n"
        << "auth_hba_file = " << dir << "/hba.conf\n"
        << "auth_file = " << dir << "/users.txt\n"
        << "admin_users = tolvane_admin\n"
        << "pool_mode = transaction\n"
        << "default_pool_size = " << settings.poolSize << "\n"
        << "max_db_connections = " << settings.poolSize << "\n"
        << "min_pool_size = 0\nreserve_pool_size = 0\n"
        << "max_client_conn = " << settings.maxClients << "\n"
        << "server_login_retry = 1\n"
        // A client waits for a server connection no longer than a store
        // waits for an answer: one that gave up is not kept as waiting.
        << "query_wait_timeout = " << settings.queryWaitS << "\n"
        << "log_connections = 0\nlog_disconnections = 0\n"
        << "logfile = " << dir << "/pgbouncer.log\n";
    uid_t uid = 0;
    gid_t gid = 0;
    const bool switchUser = ::geteuid() == 0;
    if (switchUser) {
        // PgBouncer refuses to run as root.
        if (!ServerUser(uid, gid)) {
            why = "running as root, and no user postgres or nobody to run PgBouncer as";
            return false;
        }
        // The empty suffix stands for the folder itself, so PgBouncer can create its socket and
        // log there.
        for (const char* name : {"", "/users.txt", "/hba.conf", "/pgbouncer.ini"}) {
            if (::chown((dir + name).c_str(), uid, gid) != 0) {
                why = "cannot give " + dir + name + " to PgBouncer's user";
                return false;
            }
        }
    }
    ::chmod((dir + "/users.txt").c_str(), 0600);
    const std::string log = dir + "/start.log";
    m_pid = SpawnServer({program, dir + "/pgbouncer.ini"}, dir, log, switchUser, uid, gid, SIGTERM);
    if (m_pid < 0) {
        why = "cannot start pgbouncer";
        return false;
    }
    const auto deadline = Clock::now() + kStartLimit;
    for (;;) {
        std::string problem;
        // A successful SHOW VERSION is the readiness test; each failure's reason is kept for the
        // timeout message.
        if (Console("SHOW VERSION", problem)) {
            return true;
        }
        int status = 0;
        // A child reaped here must not be signalled again, so m_pid is cleared before reporting.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            why = "pgbouncer ended at its start: " + Slurp(log) + Slurp(dir + "/pgbouncer.log");
            return false;
        }
        if (Clock::now() > deadline) {
            // Stop may write its own reason into why, which the next line replaces anyway.
            Stop(why);
            why = "pgbouncer did not answer in time: " + problem + " " +
                  Slurp(dir + "/pgbouncer.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool PgBouncer::Stop(std::string& why) {
    if (m_pid <= 0) {
        return true;
    }
    int status = 0;
    ::kill(m_pid, SIGTERM);  // immediate shutdown
    // After SIGKILL the second wait reaps the process, but the call still reports failure because
    // the normal shutdown did not finish.
    if (!WaitExit(m_pid, kStopLimit, status)) {
        ::kill(m_pid, SIGKILL);
        WaitExit(m_pid, kStopLimit, status);
        why = "pgbouncer did not stop in time";
        m_pid = -1;
        return false;
    }
    m_pid = -1;
    return true;
}

std::string PgBouncer::Uri(const std::string& db, const std::string& password) const {
    return "postgresql://tolvane:" + password + "@/" + db + "?host=" + m_dir.Path() +
           "&port=" + std::to_string(m_port);
}

bool PgBouncer::Console(const std::string& command, std::string& why, int* rows) const {
    return RunAsAdmin(m_dir.Path(), m_port, "pgbouncer", command, why, [&](const PGresult* r) {
        if (rows != nullptr) {
            *rows = PQntuples(r);
        }
    });
}

int PgBouncer::ServerConnections(std::string& why) const {
    int rows = -1;
    // Each row of SHOW SERVERS is one server connection, so the row count is the answer; -1 when
    // the console fails.
    return Console("SHOW SERVERS", why, &rows) ? rows : -1;
}

}  // namespace tolvane::test
