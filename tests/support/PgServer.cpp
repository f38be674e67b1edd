/*
 * Runs a throwaway PostgreSQL cluster for tests in the object's temporary folder. The first Start
 * calls Make to locate initdb and postgres and to settle which user to run as. It then runs
 * initdb, appends socket-only settings, replaces pg_hba.conf, spawns postgres, polls PQping until
 * it answers and creates the tolvane role and database; m_made limits later Starts to spawning.
 * RequireTls makes a CA and a server certificate with openssl, stops the server, moves it to a
 * free loopback TCP port with TLS and starts it again. Pause and Resume freeze and thaw the
 * postmaster and its children by signal.
 */
#include "support/PgServer.h"

#include <libpq-fe.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/HttpAsk.h"
#include "support/ServerProcess.h"

namespace tolvane::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(30);

bool Executable(const fs::path& p) {
    return ::access(p.c_str(), X_OK) == 0;
}

bool HasServer(const fs::path& bin) {
    return Executable(bin / "initdb") && Executable(bin / "postgres");
}

// The folder of initdb and postgres: pg_config's answer when it has them
// (the client's pg_config may name a folder without a server), else the
// newest /usr/lib/postgresql/<version>/bin.
std::string FindServerPrograms() {
    // A missing pg_config yields no output line, so bin stays empty and the scan below runs.
    if (FILE* p = ::popen("pg_config --bindir 2>/dev/null", "r")) {
        char line[4096] = {};
        const bool got = std::fgets(line, sizeof line, p) != nullptr;
        ::pclose(p);
        std::string bin = got ? line : "";
        while (!bin.empty() && (bin.back() == '\n' || bin.back() == ' ')) {
            bin.pop_back();
        }
        if (!bin.empty() && HasServer(bin)) {
            return bin;
        }
    }
    std::vector<std::pair<int, fs::path>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string name = e.path().filename().string();
        // Only all-digit folder names count, so each parses as a version; with 14 and 16 both
        // present, max_element on the (version, path) pairs picks 16.
        if (HasServer(e.path() / "bin") && !name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            found.emplace_back(std::stoi(name), e.path() / "bin");
        }
    }
    if (found.empty()) {
        return "";
    }
    return std::max_element(found.begin(), found.end())->second.string();
}

}  // namespace

PgServer::~PgServer() {
    std::string ignored;
    Stop(ignored);
}

bool PgServer::Make(std::string& why) {
    if (m_dir.Path().empty()) {
        why = "no temporary folder for the PostgreSQL server";
        return false;
    }
    // A socket's path holds at most 107 bytes.
    if (m_dir.Path().size() + sizeof "/.s.PGSQL.5432.lock" > 107) {
        // sizeof counts the literal's NUL; the lock file's name is the longer one beside the
        // socket, so passing this check covers the socket too.
        why = "the temporary folder's path is too long for a Unix socket: " + m_dir.Path();
        return false;
    }
    m_bin = FindServerPrograms();
    if (m_bin.empty()) {
        why =
            "no PostgreSQL server programs (initdb, postgres) in `pg_config --bindir` or "
            "/usr/lib/postgresql/*/bin: install the Debian package postgresql "
            "(scripts/install-deps)";
        return false;
    }
    // As root, the folder is given to the server's user, so that initdb and postgres, running as
    // that user, can write into it.
    if (::geteuid() == 0) {
        // The server refuses to run as root.
        if (!ServerUser(m_uid, m_gid)) {
            why = "running as root, and no user postgres or nobody to run the server as";
            return false;
        }
        m_switchUser = true;
        if (::chown(m_dir.Path().c_str(), m_uid, m_gid) != 0) {
            why = "cannot give " + m_dir.Path() + " to the server's user";
            return false;
        }
    }
    return true;
}

namespace {

// The server's programs end with a fast shutdown when the test dies.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& log,
            bool switchUser, uid_t uid, gid_t gid) {
    return SpawnServer(args, dir, log, switchUser, uid, gid, SIGINT);
}

}  // namespace

bool PgServer::Start(std::string& why) {
    if (m_pid > 0) {
        return true;
    }
    const std::string& dir = m_dir.Path();
    const std::string data = dir + "/data";
    const std::string log = dir + "/server.log";
    // initdb, the configuration, the role and the database happen once per object; a restart after
    // Stop reuses the data folder.
    if (!m_made) {
        if (!Make(why)) {
            return false;
        }
        // The superuser tolvane_admin, trusted on the socket, is the role that PQping and Admin
        // below connect as.
        const pid_t initdb = Spawn({m_bin + "/initdb", "-D", data, "-U", "tolvane_admin",
                                    "--auth-local=trust", "--auth-host=reject", "--encoding=UTF8",
                                    "--locale=C", "--no-sync", "--no-instructions"},
                                   dir, log, m_switchUser, m_uid, m_gid);
        int status = 0;
        // Fails on a spawn error, on a run past the start limit, on death by signal or on a
        // nonzero exit, and reports initdb's log.
        if (initdb < 0 || !WaitExit(initdb, kStartLimit, status) || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            why = "initdb failed (" + m_bin + "): " + Slurp(log);
            return false;
        }
        // Only the socket in the folder; only our two roles, the tests' with a
        // password. A time zone far from UTC, as a plant's server may have.
        std::ofstream(data + "/postgresql.conf", std::ios::app)
            << "listen_addresses = ''\n"
            << "unix_socket_directories = '" << dir << "'\n"
            << "port = " << m_port << "\n"
            << "fsync = off\nfull_page_writes = off\n"
            << "max_connections = 40\nshared_buffers = 16MB\n"
            << "timezone = 'Asia/Kathmandu'\n"
            << m_settings;
        // Truncating replaces initdb's rules, so the socket admits just these two roles and
        // nothing is accepted over TCP.
        std::ofstream(data + "/pg_hba.conf", std::ios::trunc) << "local all tolvane scram-sha-256\n"
                                                              << "local all tolvane_admin trust\n";
    }
    m_pid = Spawn({m_bin + "/postgres", "-D", data}, dir, log, m_switchUser, m_uid, m_gid);
    if (m_pid < 0) {
        why = "cannot start postgres";
        return false;
    }
    // PQping needs no password for the trusted admin, and connect_timeout bounds each attempt at 5
    // seconds inside the 60-second limit.
    const std::string admin = "host=" + dir + " port=" + std::to_string(m_port) +
                              " dbname=postgres user=tolvane_admin connect_timeout=5";
    const auto deadline = Clock::now() + kStartLimit;
    while (PQping(admin.c_str()) != PQPING_OK) {
        int status = 0;
        // A postgres that exits during startup, for instance on a bad setting, is reaped here and
        // its log is reported at once instead of waiting out the limit.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            why = "postgres ended at its start: " + Slurp(log);
            return false;
        }
        if (Clock::now() > deadline) {
            Stop(why);
            why = "postgres did not accept connections in time: " + Slurp(log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The role gets the password 'secret', the default of Uri, and is created before its database,
    // which it owns.
    if (!m_made) {
        if (!Admin("postgres", "CREATE ROLE tolvane LOGIN PASSWORD 'secret'", why) ||
            !CreateDatabase("tolvane", why)) {
            return false;
        }
        m_made = true;
    }
    return true;
}

namespace {

// Runs a program of this machine to its end; false with its output when it failed.
bool RunTool(const std::vector<std::string>& args, const std::string& dir, std::string& why) {
    const std::string log = dir + "/tool.log";
    // No user switch: openssl runs as the test process, and its output goes to tool.log in dir.
    const pid_t pid = Spawn(args, dir, log, false, 0, 0);
    int status = 0;
    if (pid < 0 || !WaitExit(pid, kStartLimit, status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        why = args[0] + " failed: " + Slurp(log);
        return false;
    }
    return true;
}

// A CA's key and self-signed certificate in `dir`, as `name`.key and `name`.crt.
bool MakeCa(const std::string& dir, const std::string& name, std::string& why) {
    return RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key", "-out",
                    name + ".crt", "-days", "2", "-subj", "/CN=Tolvane test CA " + name},
                   dir, why);
}

}  // namespace

bool PgServer::MakeOtherCa(const std::string& path, std::string& why) const {
    // The path's folder and stem give the place and the name: /x/other.crt makes /x/other.key and
    // /x/other.crt.
    const std::string dir = fs::path(path).parent_path().string();
    const std::string name = fs::path(path).stem().string();
    return MakeCa(dir, name, why);
}

bool PgServer::RequireTls(std::string& why) {
    const std::string tls = m_dir.Path() + "/tls";
    std::error_code ec;
    fs::create_directories(tls, ec);
    // The extension file gives the server certificate the name localhost, which a client that
    // checks host names compares against.
    std::ofstream(tls + "/server.ext") << "subjectAltName=DNS:localhost\n";
    // Three openssl steps in order: the CA, then a server key with its signing request, then that
    // request signed by the CA; the first failure stops the rest and leaves its output in why.
    if (!MakeCa(tls, "ca", why) ||
        !RunTool(
            {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
            tls, why) ||
        !RunTool({"/usr/bin/openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt",
                  "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.crt", "-days", "2",
                  "-extfile", "server.ext"},
                 tls, why)) {
        return false;
    }
    // The server reads its key only when it is its user's alone.
    if (m_switchUser && (::chown(tls.c_str(), m_uid, m_gid) != 0 ||
                         ::chown((tls + "/server.key").c_str(), m_uid, m_gid) != 0 ||
                         ::chown((tls + "/server.crt").c_str(), m_uid, m_gid) != 0)) {
        why = "cannot give the server's key to its user";
        return false;
    }
    ::chmod((tls + "/server.key").c_str(), 0600);
    // The port is found before Stop, so a failure there leaves the running server untouched; the
    // server must stop because it takes its port and listen address only at start.
    const int port = FreeLoopbackPort();
    if (port == 0 || !Stop(why)) {
        why = "no port for the server's TCP: " + why;
        return false;
    }
    m_port = port;
    const std::string data = m_dir.Path() + "/data";
    // These lines come after the earlier port and listen settings, and PostgreSQL takes the last
    // value of a repeated setting.
    std::ofstream(data + "/postgresql.conf", std::ios::app)
        << "listen_addresses = '127.0.0.1'\n"
        << "port = " << m_port << "\n"
        << "ssl = on\n"
        << "ssl_cert_file = '" << tls << "/server.crt'\n"
        << "ssl_key_file = '" << tls << "/server.key'\n";
    // Over TCP with TLS only: a connection in the clear matches the last line.
    std::ofstream(data + "/pg_hba.conf", std::ios::app)
        << "hostssl all tolvane 127.0.0.1/32 scram-sha-256\n"
        << "host all all 127.0.0.1/32 reject\n";
    // m_made is already set, so Start only spawns postgres and waits for it on the new port.
    return Start(why);
}

bool PgServer::Stop(std::string& why) {
    if (m_pid <= 0) {
        return true;
    }
    // A stopped postmaster cannot act on SIGINT, so it and its children are resumed first.
    if (m_paused) {
        Resume();
    }
    int status = 0;
    ::kill(m_pid, SIGINT);  // fast shutdown: sessions end, the data is written
    // Escalates from fast to immediate shutdown to SIGKILL, waiting up to 30 seconds at each step;
    // any escalation reports failure.
    if (!WaitExit(m_pid, kStopLimit, status)) {
        ::kill(m_pid, SIGQUIT);  // immediate shutdown
        if (!WaitExit(m_pid, kStopLimit, status)) {
            ::kill(m_pid, SIGKILL);
            WaitExit(m_pid, kStopLimit, status);
        }
        why = "postgres did not stop in time";
        m_pid = -1;
        return false;
    }
    m_pid = -1;
    return true;
}

// The postmaster and its children, found through /proc.
void PgServer::SignalAll(int sig) const {
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, sig);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string stat = Slurp(e.path().string() + "/stat");
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // The fields after the name start with the state, then the parent pid; only direct
        // children of the postmaster are signalled.
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        if (ppid == m_pid) {
            ::kill(static_cast<pid_t>(std::stol(e.path().filename().string())), sig);
        }
    }
}

// Frozen processes keep their sockets open but answer nothing, so clients see a server that hangs.
void PgServer::Pause() {
    SignalAll(SIGSTOP);
    m_paused = true;
}

void PgServer::Resume() {
    SignalAll(SIGCONT);
    m_paused = false;
}

std::string PgServer::Uri(const std::string& db, const std::string& password) const {
    return "postgresql://tolvane:" + password + "@/" + db + "?host=" + m_dir.Path() +
           "&port=" + std::to_string(m_port);
}

bool PgServer::Admin(const std::string& db, const std::string& sql, std::string& why,
                     std::string* value) const {
    // Only the first row's first column is kept; an empty result gives an empty string.
    return RunAsAdmin(m_dir.Path(), m_port, db, sql, why, [&](const PGresult* r) {
        if (value != nullptr) {
            *value = PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        }
    });
}

bool PgServer::CreateDatabase(const std::string& name, std::string& why) const {
    // The name goes into the statement unquoted, and the tolvane role must already exist, as Start
    // creates it before calling this.
    return Admin("postgres", "CREATE DATABASE " + name + " OWNER tolvane", why);
}

}  // namespace tolvane::test
