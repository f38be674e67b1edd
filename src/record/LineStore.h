#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "record/LocalStore.h"
#include "record/RecordRow.h"

namespace tolvane::record {

// A line's PostgreSQL database, shared by its stations: the same table
// `loads`, the key (run_id, row_number) making every insert idempotent.
// Every call is bounded in time (connect and statement timeouts); a server
// that is down, slow or refuses gives false and a reason, never a hang.
class LineStore {
  public:
    LineStore();
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Whether this build can reach PostgreSQL at all (false: no client library).
    static bool Available();

    // Connects to `uri` (postgresql://...) and makes or checks the schema
    // (created when missing, an older one upgraded, a newer one refused).
    bool Connect(const std::string& uri, int connectTimeoutS, int statementTimeoutMs,
                 std::string& why);
    bool IsConnected() const;
    // The last Connect reached the database and refused its tables (a newer
    // schema, tables that are not ours): no row may go there.
    bool Refused() const;
    // Inserts the rows in one transaction; a row already there is left as it
    // is. False (nothing committed) with `why` when the server fails.
    bool Insert(const std::vector<RecordRow>& rows, std::string& why);
    // --history against the line's database.
    std::vector<RecordRow> History(const HistoryFilter& filter, std::string& why);
    HistoryStats Stats(const HistoryFilter& filter, std::string& why);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace tolvane::record
