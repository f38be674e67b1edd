// Reading the record, the same from either store: --history's rows and
// counts, and the line's page's views of a period.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/HistoryFilter.h"
#include "record/RecordRow.h"

namespace tolvane::record {

// Rows started in [since, until), both in the stored form
// ("2026-12-13T09:00:00.000Z"). Every view of a period reads only the rows
// of its range of started_at, through that column's index.
struct Period {
    std::string since;
    std::string until;
};

// What the views count. A unit is a row (one unit's run); it has ended once
// its outcome is no longer "under_way"; it failed when it ended and was
// neither loaded, already current nor identified (the engine's Succeeded).
// Texts are as stored (StoredText.h); a NULL text is "".

// A station (the column `station`) and the rows of one day.
struct StationSeen {
    std::string station;
    std::string lastSeen;  // its latest started_at, in the stored form
    std::int64_t unitsToday = 0;
    std::int64_t failedToday = 0;
};

// A port of a station over a period. Ranked worst first: by how surely its
// failure rate is high (RankedRate), then by more failures, then by station
// and port in byte order.
struct PortFailures {
    std::string station;
    std::string port;
    std::int64_t ended = 0;
    std::int64_t failed = 0;
    double Rate() const { return ended > 0 ? static_cast<double>(failed) / ended : 0.0; }
    // The lowest rate its counts make likely (the lower end of the rate's 99 %
    // interval): a port with few units does not outrank a worn one by luck.
    double RankedRate() const;
};

// The units started in one hour ("2026-12-13T09", UTC); hours without a
// unit are left out, oldest first.
struct HourUnits {
    std::string hour;
    std::int64_t units = 0;
    std::int64_t failed = 0;
};

// The failed units of an outcome and a reason; the most first, then by
// outcome and reason in byte order.
struct ReasonCount {
    std::string outcome;
    std::string reason;
    std::int64_t units = 0;
};

// The units loaded with a file, by its digest, and the name its latest row
// (up to the period's end) gives it; the most first, then by digest.
struct ImageUnits {
    std::string sha256;
    std::string fileName;
    std::int64_t units = 0;
};

// The record as it is read: the station's file (LocalStore) or a line's
// database (LineStore), which give the same answers to the same rows. Every
// call is false with `why` on any error: never a shorter answer for a whole
// one. One object serves one thread at a time.
class RecordReader {
  public:
    virtual ~RecordReader() = default;

    // --history: the rows the filter takes, oldest first, one at a time
    // (`each` returns false to stop); memory does not grow with the rows.
    virtual bool History(const HistoryFilter& filter,
                         const std::function<bool(const RecordRow&)>& each, std::string& why) = 0;
    virtual bool Stats(const HistoryFilter& filter, HistoryStats& stats, std::string& why) = 0;

    // Every station with its last row (of all time: one look in the index
    // on (station, started_at) per station), and its units of `today`; in
    // byte order of the station, a row without one first as "".
    virtual bool Stations(const Period& today, std::vector<StationSeen>& stations,
                          std::string& why) = 0;
    virtual bool PortRates(const Period& period, std::vector<PortFailures>& ports,
                           std::string& why) = 0;
    virtual bool UnitsPerHour(const Period& period, std::vector<HourUnits>& hours,
                              std::string& why) = 0;
    virtual bool FailureReasons(const Period& period, std::vector<ReasonCount>& reasons,
                                std::string& why) = 0;
    virtual bool Images(const Period& period, std::vector<ImageUnits>& images,
                        std::string& why) = 0;
};

// The outcomes of a unit that ended well, as an SQL list: "'loaded', ...".
extern const char* const kSucceededSql;

// The orders above, applied by both stores to what they read, so that their
// answers are the same to the byte.
void SortStations(std::vector<StationSeen>& stations);
void RankPorts(std::vector<PortFailures>& ports);
void SortReasons(std::vector<ReasonCount>& reasons);
void SortImages(std::vector<ImageUnits>& images);

// The record named by `target` (a postgresql:// address, else a file), open
// for reading; null with `why` when it cannot be read. `statementTimeoutMs`
// bounds each statement of a line's database.
std::unique_ptr<RecordReader> OpenRecordForReading(const std::string& target,
                                                   int statementTimeoutMs, std::string& why);

// The rows in CSV (RFC 4180, lines ending in CR LF), columns as kColumns:
// texts as the record keeps them, formulas defused; numbers and times as
// they are. --history --csv and the line's page write the same.
std::string CsvHead();
std::string CsvLine(const RecordRow& r);

}  // namespace tolvane::record
