#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/RecordRow.h"

namespace tolvane::record {

// What --history shows: every filter optional, rows oldest first.
struct HistoryFilter {
    // ISO 8601 date or time (UTC), compared as text with the stored times: a
    // date is its day's start; a blank for the "T" and a final "Z" are taken.
    std::optional<std::string> since;  // inclusive
    std::optional<std::string> until;  // exclusive
    std::optional<std::string> port;
    std::optional<std::string> outcome;
    std::optional<std::string> sha256;
    std::size_t limit = 0;  // 0: all; else the newest `limit` rows (still oldest first)
};

// --history --stats: the counts of the rows the filter takes. Outcomes the
// most frequent first; ports and days in the order of their keys, a row
// whose port is unknown under an empty key.
struct HistoryStats {
    struct Count {
        std::string key;  // an outcome, a port, a day (YYYY-MM-DD, UTC)
        std::int64_t rows = 0;
    };
    std::int64_t rows = 0;
    std::vector<Count> perOutcome;
    std::vector<Count> perPort;
    std::vector<Count> perDay;
};

// The station's own record: one SQLite file, shared by every process of the
// machine that records into it (WAL, synchronous=FULL, a busy timeout).
// Each row goes in a transaction of its own and is on the disk when Append
// returns. The file is created with its schema when missing; an older schema
// is upgraded in one transaction; a file that is not ours, or of a newer
// schema, is refused and never altered. One object is used by one thread at
// a time; several objects (threads, processes) may share the file.
class LocalStore {
  public:
    LocalStore();
    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    // Opens (or creates) the file; false with the reason in `why`.
    bool Open(const std::string& path, std::string& why);
    // Opens an existing file for reading only (--history); false when it is
    // missing or not ours.
    bool OpenForReading(const std::string& path, std::string& why);
    bool IsOpen() const;

    // Appends `row`; true once it is durable, else false with `why`.
    bool Append(const RecordRow& row, std::string& why);

    // Rows not yet sent to a line's database, oldest first, at most `limit`.
    std::vector<RecordRow> Unsent(std::size_t limit);
    // The row (run_id, row_number) is in the line's database.
    bool MarkSent(const std::string& runId, std::int64_t rowNumber, std::string& why);

    std::vector<RecordRow> History(const HistoryFilter& filter);
    HistoryStats Stats(const HistoryFilter& filter);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace tolvane::record
