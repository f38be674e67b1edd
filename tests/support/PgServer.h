#pragma once

#include <sys/types.h>

#include <string>

#include "support/ImageFiles.h"

namespace tolvane::test {

// A PostgreSQL server of the test's own, from the installed server programs
// (`pg_config --bindir`, else the newest /usr/lib/postgresql/*/bin): a data
// folder made by initdb in a fresh temporary folder, a postmaster that listens
// on a Unix socket in that folder and nowhere else, and two roles:
//   tolvane        password "secret" (scram-sha-256), owns the database `tolvane`
//                  and every database CreateDatabase makes: what the tests connect as;
//   tolvane_admin  superuser without password, for the fixture's own set-up (Admin).
// The server's own time zone is not UTC (+05:45), as a plant's server may be.
// As root, initdb and the server run as the unprivileged user `postgres`
// (else `nobody`), which owns the folder. The server gets SIGINT (a fast
// shutdown) when the process that started it dies, so none outlives its test.
class PgServer {
  public:
    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Lines added to postgresql.conf after the tests' own (a later setting of
    // the same name wins): call before the first Start.
    void Configure(const std::string& lines) { m_settings += lines; }
    // The first Start makes the data folder and the roles; a later one starts
    // the server again on the same folder. True once it accepts connections.
    bool Start(std::string& why);
    // Fast shutdown, waited for.
    bool Stop(std::string& why);
    bool Running() const { return m_pid > 0; }
    // Stops (SIGSTOP) and continues every process of the server: a server
    // that no longer answers, with its connections left open.
    void Pause();
    void Resume();

    // Serves the loopback's TCP too, and there only with TLS: a certificate
    // for the name "localhost" (and no other), signed by a CA of the test's
    // own (CaFile), on a port of its own (TcpPort); a connection without TLS
    // is refused. The server is started again with it. Call after Start.
    bool RequireTls(std::string& why);
    std::string CaFile() const { return m_dir.Path() + "/tls/ca.crt"; }
    int TcpPort() const { return m_port; }
    // Another CA, which signed nothing of this server's.
    bool MakeOtherCa(const std::string& path, std::string& why) const;

    // postgresql://tolvane:<password>@/<db>?host=<socket folder>&port=5432
    std::string Uri(const std::string& db = "tolvane",
                    const std::string& password = "secret") const;
    const std::string& SocketDir() const { return m_dir.Path(); }
    int Port() const { return m_port; }
    // The postmaster, while it runs (-1 when it does not).
    pid_t Pid() const { return m_pid; }

    // Runs `sql` as the superuser in `db`; `value`, when given, gets the first
    // field of the result ("" when it has none).
    bool Admin(const std::string& db, const std::string& sql, std::string& why,
               std::string* value = nullptr) const;
    bool CreateDatabase(const std::string& name, std::string& why) const;

  private:
    bool Make(std::string& why);
    void SignalAll(int sig) const;

    TempDir m_dir;
    std::string m_bin;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_switchUser = false;
    bool m_made = false;
    bool m_paused = false;
    pid_t m_pid = -1;
    std::string m_settings;
    int m_port = 5432;  // names the socket too
};

}  // namespace tolvane::test
