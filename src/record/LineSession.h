// What the files of the line's store share: the session with the database
// (LineStore::Impl), the statement runner and the parameters it binds.
#pragma once

#if defined(TOLVANE_WITH_LIBPQ)
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "record/Libpq.h"
#include "record/LineStore.h"

namespace tolvane::record {

using Clock = std::chrono::steady_clock;
using Param = std::optional<std::string>;  // nullopt: SQL NULL

// libpq waits at least 2 s for a connection, whatever is asked.
constexpr int kMinConnectTimeoutS = 2;

// The line's schema version, in the one row of `tolvane_schema`. Up to 3 it
// counts the same steps as the station's file (kSchemaVersion); from 4 on it
// goes alone, the file having nothing to follow:
//   4: `loads` partitioned by range of started_at, a partition a day (UTC)
//      and a default one; the rows of before kept whole as one partition.
inline constexpr int kLineSchemaVersion = 4;

constexpr const char* kNotConnected = "not connected to the line's database";

struct LineStore::Impl {
    PGconn* conn = nullptr;
    std::string uri;
    std::string password;  // as libpq reads it from the URI, to keep it out of every text
    int connectTimeoutS = kMinConnectTimeoutS;
    int statementTimeoutMs = 1;
    bool refused = false;   // the last Open reached the database and refused its tables
    std::string lastState;  // the SQLSTATE of the last failed statement, "" if none

    ~Impl() { Drop(); }

    void Drop() {
        if (conn != nullptr) {
            Pq().PQfinish(conn);
            conn = nullptr;
        }
    }

    bool Live() const { return conn != nullptr && Pq().PQstatus(conn) == CONNECTION_OK; }

    // `text` without the password of the URI, wherever it stands.
    std::string Clean(const std::string& text) const;

    bool Open(std::string& why);
    bool Reopen(std::string& why) {
        if (Live()) {
            return true;
        }
        Drop();
        if (uri.empty()) {
            why = kNotConnected;
            return false;
        }
        return Open(why);
    }
    bool MakeSchema(std::string& why);
    bool SchemaIsCurrent();
    bool ColumnsAreOurs(bool& same, std::string& why);
    // Begins a transaction (`mode`: "" or its isolation and access) with
    // the settings every statement here relies on, made for this
    // transaction alone: a pooler in transaction mode hands the server's
    // connection to another client at its end, so nothing may outlive it.
    bool Begin(const std::string& mode, std::string& why) {
        return Run("BEGIN" + (mode.empty() ? std::string() : " " + mode) +
                       "; SET LOCAL statement_timeout = " + std::to_string(statementTimeoutMs) +
                       "; SET LOCAL TimeZone = 'UTC'",
                   why);
    }
    // Makes the partitions missing for today and the 7 days after (UTC, by
    // the server's clock), within the open transaction that holds the
    // schema lock.
    bool MakePartitions(std::string& why);
    // Once a day (and a while after a failure): makes the missing
    // partitions in a transaction of its own. Rows never wait for it: a
    // row whose day has no partition goes to the default one.
    void KeepPartitionsAhead();
    // When KeepPartitionsAhead next looks.
    std::chrono::system_clock::time_point nextPartitionCheck{};
    bool Run(const std::string& sql, const std::vector<Param>& params, Result& out,
             std::string& why);
    bool Run(const std::string& sql, std::string& why) {
        Result ignored;
        return Run(sql, {}, ignored, why);
    }
    // Ends an open transaction after a failure, when the connection still can.
    void Abandon() {
        if (Live()) {
            std::string ignored;
            Run("ROLLBACK", ignored);
        }
    }
    bool AwaitAnswer(Clock::time_point deadline, std::string& why);
    // Runs the statements in one read-only snapshot, then `each` for every
    // row of each result in turn (its statement's index, the result, the row);
    // false with `why` when any fails.
    struct Statement {
        std::string sql;
        std::vector<Param> params;
    };
    bool ReadView(const std::vector<Statement>& statements,
                  const std::function<void(std::size_t, const PGresult*, int)>& each,
                  std::string& why);
    bool InsertEach(const std::vector<RecordRow>& rows, std::vector<Refusal>& refusals,
                    std::string& why);
};

}  // namespace tolvane::record

#endif
