// A line's PostgreSQL database: the record of every station's loads, fed from each station's file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/HistoryFilter.h"
#include "record/RecordReader.h"
#include "record/RecordRow.h"

namespace tolvane::record {

// A line's PostgreSQL database, shared by its stations: the same table
// `loads`, the key (run_id, row_number) making every insert idempotent.
// Every call is bounded in time (connect and statement timeouts); a server
// that is down, slow or refuses gives false and a reason, never a hang.
// The target is a postgresql:// URI, whose settings libpq completes in its
// own ways (PGPASSFILE or ~/.pgpass, a passfile= parameter, service= with
// PGSERVICEFILE, PGPASSWORD, PGSSLMODE, ...). No text this class gives ever
// holds a password.
class LineStore final : public RecordReader {
  public:
    LineStore();
    ~LineStore() override;
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Whether PostgreSQL's client library is there (built in, and found at
    // run time): without it no address can be read, and rows wait in the
    // local file.
    static bool Available();
    // Whether libpq can parse `uri` (no connection is made); false with a
    // reason that never quotes the password.
    static bool CheckUri(const std::string& uri, std::string& why);
    // `uri` as it may be shown: its password, if any, replaced by "***".
    static std::string Shown(const std::string& uri);
    // Whether `uri` holds a password of its own (better kept in a password file).
    static bool HasPassword(const std::string& uri);

    // Connects to `uri` (postgresql://...) and makes or checks the schema
    // (created when missing, an older one upgraded, a newer one refused).
    bool Connect(const std::string& uri, int connectTimeoutS, int statementTimeoutMs,
                 std::string& why);
    bool IsConnected() const;
    // The last Connect reached the database and refused its tables (a newer
    // schema, tables that are not ours): no row may go there.
    bool Refused() const;

    // A row the database refused for what it holds (a data or constraint
    // error, not the server's state), with the server's words.
    struct Refusal {
        std::size_t index;  // in the rows given to Insert
        std::string reason;
    };
    // Inserts the rows in one transaction; a row already there is left as it
    // is; a row the database refuses is left out and named in `refused`, the
    // others go in. False (nothing committed) with `why` when the server
    // fails (down, timed out, the connection lost).
    bool Insert(const std::vector<RecordRow>& rows, std::vector<Refusal>& refused,
                std::string& why);

    // Retention: the partitions whose whole range of started_at ends on or
    // before `day` (YYYY-MM-DD, UTC; not after today), the days' ones and the
    // one of the rows from before partitioning, dropped, or detached to be
    // archived as tables of their own (pg_dump) and dropped. Never the one
    // of today or a later day, nor the default one. `names` gets each one
    // retired, oldest first. One transaction under the schema lock: all or
    // none.
    enum class Retire { Drop, Detach };
    bool RetirePartitions(const std::string& day, Retire how, std::vector<std::string>& names,
                          std::string& why);

    // --history against the line's database: as LocalStore's, rows given one
    // at a time (fetched in pieces, never all at once), false with `why` on
    // any error.
    bool History(const HistoryFilter& filter, const std::function<bool(const RecordRow&)>& each,
                 std::string& why) override;
    bool Stats(const HistoryFilter& filter, HistoryStats& stats, std::string& why) override;

    // The line's page's views (RecordReader.h).
    bool Stations(const Period& today, std::vector<StationSeen>& stations,
                  std::string& why) override;
    bool PortRates(const Period& period, std::vector<PortFailures>& ports,
                   std::string& why) override;
    bool UnitsPerHour(const Period& period, std::vector<HourUnits>& hours,
                      std::string& why) override;
    bool FailureReasons(const Period& period, std::vector<ReasonCount>& reasons,
                        std::string& why) override;
    bool Images(const Period& period, std::vector<ImageUnits>& images, std::string& why) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace tolvane::record
