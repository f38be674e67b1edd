// The station's SQLite record file, written before each outcome is told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/HistoryFilter.h"
#include "record/RecordReader.h"
#include "record/RecordRow.h"

namespace tolvane::record {

// A row a line's database refused (its data, not the server's state): kept
// aside in the station's file with the database's reason, so the rows behind
// it go on; sent again only when asked (--resend-set-aside).
struct SetAsideRow {
    RecordRow row;
    std::string reason;  // the database's words
    std::string at;      // when it was set aside (ISO 8601, UTC)
};

// The station's own record: one SQLite file, shared by every process of the
// machine that records into it (WAL, synchronous=FULL, a busy timeout).
// Each row goes in a transaction of its own and is on the disk when Append
// returns. The file is created with its schema when missing; an older schema
// is upgraded in one transaction; a file that is not ours, of a newer
// schema, or damaged, is refused and never altered. One object is used by
// one thread at a time; several objects (threads, processes) may share the
// file.
class LocalStore final : public RecordReader {
  public:
    LocalStore();
    ~LocalStore() override;
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    // Opens (or creates) the file for writing; false with the reason in
    // `why` (not ours, newer, damaged, not writable).
    bool Open(const std::string& path, std::string& why);
    // Opens an existing file for reading only (--history): needs no write
    // access to the file or its folder (a stopped station's record).
    bool OpenForReading(const std::string& path, std::string& why);
    bool IsOpen() const;

    // Every write first checks that the path still holds the file that was
    // opened (not removed, not replaced); if not, nothing is written and
    // `why` says so. True once the row is durable.
    bool Append(const RecordRow& row, std::string& why);
    // The row of a unit whose run starts, outcome "under_way" and no end;
    // Complete writes its final columns over it (the same key).
    bool Begin(const RecordRow& row, std::string& why);
    bool Complete(const RecordRow& row, std::string& why);
    // How far the loads of rows still under way had come: their
    // failed_block (the block on the line), blocks_written and
    // blocks_skipped, kept on the row until Complete writes over them. Rows
    // no longer under way are left as they are.
    struct Reached {
        std::int64_t rowNumber = 0;
        std::int64_t block = -1;
        std::int64_t written = 0;
        std::int64_t skipped = 0;
    };
    bool NoteReached(const std::string& runId, const std::vector<Reached>& rows, std::string& why);
    // Marks this process as the one whose rows of `runId` are under way, so
    // that another process can tell them from the rows of a process that is
    // gone. Called once after Open by a process that calls Begin.
    bool ClaimRun(const std::string& runId, std::string& why);
    // Rows still "under_way" whose process is gone become "interrupted"
    // (ended_at stays NULL); returns how many, or -1 with `why`.
    std::int64_t CloseInterrupted(std::string& why);

    // Feeding a line's database, in the order rows came: complete (or
    // interrupted) rows not yet sent nor set aside, at most `limit`; false
    // with `why` on a read error.
    bool Unsent(std::size_t limit, std::vector<RecordRow>& rows, std::string& why);
    // How many rows Unsent would give in all, without reading them; -1 with `why`.
    std::int64_t CountUnsent(std::string& why);
    // The rows are in the line's database.
    bool MarkSent(const std::vector<RecordRow>& rows, std::string& why);
    // The row was refused by the line's database for `reason`.
    bool SetAside(const RecordRow& row, const std::string& reason, std::string& why);
    std::int64_t CountSetAside(std::string& why);
    bool ForEachSetAside(const std::function<bool(const SetAsideRow&)>& each, std::string& why);
    // Every set-aside row is queued again (in its place among the rows);
    // returns how many, or -1 with `why`.
    std::int64_t SendAgain(std::string& why);

    // Rows the filter takes, oldest first, given one at a time (`each`
    // returns false to stop); memory does not grow with the rows. False with
    // `why` on any error while reading: a caller never takes a partial
    // answer for a whole one. A row "under_way" whose process is gone is
    // given as "interrupted".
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
