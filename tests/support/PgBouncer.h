#pragma once

#include <sys/types.h>

#include <string>

#include "support/ImageFiles.h"
#include "support/PgServer.h"

namespace tolvane::test {

// A PgBouncer of the test's own in front of a PgServer (/usr/sbin/pgbouncer,
// else the first on the PATH), pooling by transaction: a server connection
// is a client's only for the length of a transaction, then another's. It
// listens on a Unix socket in a temporary folder of its own, and nowhere
// else. The role `tolvane` logs in with its SCRAM password, checked against
// the secret the server keeps (read from pg_authid at Start), which
// PgBouncer then uses to log into the server itself; `tolvane_admin`, without
// password, reaches its console (the database "pgbouncer"). As root it runs
// as the server's user. It gets SIGTERM (an immediate shutdown) when the
// process that started it dies.
class PgBouncer {
  public:
    struct Settings {
        int poolSize = 2;      // server connections at most, for all its clients together
        int maxClients = 100;  // client connections at most
        // How long a client's query may wait for a server connection. A
        // client that closed its connection while it waited is seen only
        // then: until then it still counts among maxClients.
        int queryWaitS = 10;
    };

    explicit PgBouncer(const PgServer& server) : m_server(server) {}
    ~PgBouncer();
    PgBouncer(const PgBouncer&) = delete;
    PgBouncer& operator=(const PgBouncer&) = delete;

    // Starts it (the server must run); true once its console answers.
    bool Start(const Settings& settings, std::string& why);
    bool Stop(std::string& why);
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // postgresql://tolvane:<password>@/<db>?host=<its socket folder>&port=<its port>
    std::string Uri(const std::string& db = "tolvane",
                    const std::string& password = "secret") const;
    const std::string& SocketDir() const { return m_dir.Path(); }
    int Port() const { return m_port; }

    // Runs a command on its console (SHOW ..., PAUSE, RESUME, RECONNECT, ...);
    // `rows`, when given, gets the number of rows it answered.
    bool Console(const std::string& command, std::string& why, int* rows = nullptr) const;
    // The server connections it holds now (SHOW SERVERS), -1 with `why`.
    int ServerConnections(std::string& why) const;

  private:
    const PgServer& m_server;
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 6432;  // names the socket
};

}  // namespace tolvane::test
