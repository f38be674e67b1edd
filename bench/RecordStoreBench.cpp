// The station's record at a million rows (a year of a busy bench: about
// 2,700 loads a day on 8 ports): how long --history of one day, its
// statistics, and a look for rows a line's database still lacks take.
// Figures only. The rows go in through SQLite in one transaction (a store
// appends one durable transaction per row, which would take hours here);
// the schema is the store's own, made by LocalStore::Open.
//
//   RecordStoreBench [ROWS] [--keep]    (default 1,000,000; --keep leaves the file)
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "record/LocalStore.h"
#include "record/RecordRow.h"

namespace {

using namespace tolvane::record;
using Clock = std::chrono::steady_clock;

// Converts a steady_clock interval to fractional milliseconds, the unit every printed figure uses.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// "2026-01-01T00:00:00.000Z" plus `ms`.
std::string IsoAt(std::int64_t ms) {
    // Whole seconds of `ms` are added to the fixed base; the remainder ms % 1000 becomes the
    // three-digit fraction. For ms = 38000 the time moves on 38 s and the fraction is 000.
    // gmtime_r writes into the local `utc` rather than shared storage.
    const std::time_t seconds = 1767225600 + static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // 80 bytes is far more than the 24-character text; snprintf would cut a wider field short
    // rather than overrun.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// Runs one statement that returns no rows. On failure it prints the statement with SQLite's
// message, or "?" when none was set, and frees that message, so callers only chain the returned
// flag.
bool Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), error != nullptr ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// `rows` rows over 365 days, 8 ports, 12 files, the outcomes of a real line;
// every row but the last `unsent` marked as in a line's database.
bool Fill(const std::string& path, std::int64_t rows, std::int64_t unsent) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        return false;
    }
    std::string names;
    std::string params;
    // Builds the column list and an equal count of placeholders from kColumns, so the INSERT
    // follows the store's own column order; the binds below must keep that same order and count.
    for (const Column& c : kColumns) {
        names += std::string(names.empty() ? "" : ", ") + c.name;
        params += params.empty() ? "?" : ", ?";
    }
    sqlite3_stmt* st = nullptr;
    // BEGIN opens the one transaction that holds every row; if it or the prepare fails, ok is
    // false and the loop never runs.
    bool ok = Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(
                  db, ("INSERT INTO loads (" + names + ") VALUES (" + params + ")").c_str(), -1,
                  &st, nullptr) == SQLITE_OK;
    // Sixteen of the twenty entries are "loaded", so 80 % of rows are loads and each other outcome
    // takes 5 %.
    const char* outcomes[] = {"loaded",          "loaded",      "loaded",       "loaded",
                              "loaded",          "loaded",      "loaded",       "loaded",
                              "loaded",          "loaded",      "loaded",       "loaded",
                              "loaded",          "loaded",      "loaded",       "loaded",
                              "already_current", "load_failed", "unit_refused", "port_not_opened"};
    // Rows are spread evenly over a year of milliseconds. Row i starts at i * spanMs / rows, so a
    // million rows fall about 31.5 s apart.
    const std::int64_t spanMs = 365LL * 24 * 3600 * 1000;
    for (std::int64_t i = 0; ok && i < rows; ++i) {
        const std::int64_t at = i * spanMs / rows;
        // Eight consecutive rows share one run, one row per port 1 to 8.
        const std::int64_t run = i / 8;
        const int port = static_cast<int>(i % 8) + 1;
        // Since 7919 % 20 is 19, rows 0, 1, 2 take entries 0, 19, 18: consecutive rows step
        // backwards through the table instead of repeating it in order.
        const char* outcome = outcomes[(i * 7919) % std::size(outcomes)];
        const bool loaded = std::strcmp(outcome, "loaded") == 0;
        char sha[65];
        // The digest is the run's file number 1 to 12 as 64 hex digits, so twelve files recur
        // across runs. For run % 12 + 1 = 5 it is 63 zeros and a 5, the value fileDay looks for.
        std::snprintf(sha, sizeof sha, "%064llx", static_cast<unsigned long long>(run % 12 + 1));
        const std::string values[] = {
            "run-" + std::to_string(run) + "-20260101-bench3-7f3a9c",
            std::to_string(i % 8 + 1),
            IsoAt(at),
            IsoAt(at + 38000),
            "bench-3",
            "ada",
            "tolvane-cli 1.5.0",
            "COM" + std::to_string(port),
            "/dev/ttyUSB" + std::to_string(port - 1),
            "0403:6001 FTDI FT232R",
            "A10K3X" + std::to_string(port),
            "R15",
        };
        // Parameters count from 1, and index runs on from the text values into the fixed ones, so
        // adding a column shifts every later bind.
        int index = 1;
        for (const std::string& v : values) {
            // SQLITE_TRANSIENT has SQLite copy each string, because `values` is rebuilt for every
            // row. The literals below can use SQLITE_STATIC, since they last for the whole
            // program.
            sqlite3_bind_text(st, index++, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(st, index++, 0x52313500 + port);  // unit_identity
        sqlite3_bind_int64(st, index++, 7);                  // unit_firmware
        sqlite3_bind_int64(st, index++, 105);                // unit_version
        sqlite3_bind_text(st, index++, "1.05", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, index++, "BRNR15M0106.BIN", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, index++, "program", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, index++, sha, 64, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, index++, 106);
        sqlite3_bind_text(st, index++, outcome, -1, SQLITE_STATIC);
        // A failed row gets 4 here, a reason, failed block 17 and 17 blocks instead of 2560; a
        // loaded row leaves reason and failed_block NULL.
        sqlite3_bind_int64(st, index++, loaded ? 0 : 4);
        if (loaded) {
            sqlite3_bind_null(st, index++);  // reason
            sqlite3_bind_null(st, index++);  // failed_block
        } else {
            sqlite3_bind_text(st, index++, "the unit did not answer", -1, SQLITE_STATIC);
            sqlite3_bind_int64(st, index++, 17);
        }
        sqlite3_bind_int64(st, index++, loaded ? 2560 : 17);
        sqlite3_bind_int64(st, index++, 0);
        sqlite3_bind_double(st, index++, 37.9);
        sqlite3_bind_int64(st, index++, 1);
        // A step that does not finish stops the loop through ok; reset readies the statement for
        // the next row's binds.
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // In the same transaction, rowids 1 to rows - unsent are copied into line_sent, which marks
    // them as held by a line's database. This relies on a fresh table numbering rows in insertion
    // order. The checkpoint then folds the write-ahead log into the file before its size is
    // printed.
    ok = ok &&
         Exec(db,
              "INSERT INTO line_sent (run_id, row_number) SELECT run_id, row_number FROM "
              "loads WHERE rowid <= " +
                  std::to_string(rows - unsent)) &&
         Exec(db, "COMMIT") && Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return ok;
}

// The most memory the process has held so far, in KiB.
long PeakKiB() {
    // ru_maxrss is a high-water mark, so a difference of two readings shows only growth past the
    // earlier peak, never memory given back.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `what` five times: the first time, and the best.
void Time(const char* name, const std::function<std::size_t()>& what) {
    // first keeps the cold run's time, best the least of all five. n is the last run's count,
    // printed beside the times as a check on what the call returned.
    double first = 0;
    double best = 1e300;
    std::size_t n = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        n = what();
        const double ms = Ms(Clock::now() - start);
        first = i == 0 ? ms : first;
        best = std::min(best, ms);
    }
    std::printf("  %-44s first %9.2f ms  best of 5 %9.2f ms  (%zu)\n", name, first, best, n);
}

// How many rows History gives; 0 after printing why when it fails.
std::size_t Shown(LocalStore& store, const HistoryFilter& filter) {
    std::size_t n = 0;
    std::string why;
    // The callback only counts rows and keeps none, so memory does not grow with the number of
    // matches.
    if (!store.History(
            filter,
            [&](const RecordRow&) {
                ++n;
                return true;
            },
            why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 0;
    }
    return n;
}

std::size_t Counted(LocalStore& store, const HistoryFilter& filter) {
    HistoryStats stats;
    std::string why;
    // On failure the message is printed and stats.rows is still returned, so a failed call shows
    // whatever HistoryStats starts with.
    if (!store.Stats(filter, stats, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
    }
    return static_cast<std::size_t>(stats.rows);
}

std::size_t UnsentCount(LocalStore& store, std::size_t limit) {
    std::vector<RecordRow> rows;
    std::string why;
    // Same pattern: a failure is printed, and the size of whatever `rows` holds is returned.
    if (!store.Unsent(limit, rows, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
    }
    return rows.size();
}

}  // namespace

int main(int argc, char** argv) {
    // Any argument but --keep is taken as the row count, raised to at least 100; a non-number
    // reads as 0 and so becomes 100.
    std::int64_t rows = 1000000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            rows = std::max<std::int64_t>(100, std::atoll(argv[i]));
        }
    }
    // mkdtemp replaces the six X's in place, hence a writable char array rather than a string
    // literal.
    char dir[] = "/tmp/tolvane-record-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/record.sqlite";
    std::printf("Record store, %lld rows (%s build, SQLite %s)\n", static_cast<long long>(rows),
                TOLVANE_BUILD_TYPE, sqlite3_libversion());
    std::string why;
    {
        // Opening a store and dropping it at once lays down LocalStore's own schema in the new
        // file; Fill then writes into those tables directly.
        LocalStore made;
        if (!made.Open(path, why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
    }
    const auto fillStart = Clock::now();
    // A fifth of the rows (200,000 of a million) wait for a line's database.
    const std::int64_t waiting = rows / 5;
    // With rows = 1000, waiting is 200, so 200 rows are left out of line_sent.
    if (!Fill(path, rows, waiting)) {
        return 1;
    }
    std::printf("  %-44s %9.0f ms  (%.0f MiB)\n", "made, indexes and marks included",
                Ms(Clock::now() - fillStart),
                static_cast<double>(std::filesystem::file_size(path)) / (1 << 20));

    {
        // The whole file's check, as Open makes it.
        sqlite3* db = nullptr;
        // Opened read-only so the timing holds the check alone. quick_check(1) stops at the first
        // problem and answers "ok" when it finds none.
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        const auto start = Clock::now();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &st, nullptr);
        const bool ok =
            sqlite3_step(st) == SQLITE_ROW &&
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") == 0;
        std::printf("  %-44s %9.2f ms  (%s)\n", "PRAGMA quick_check", Ms(Clock::now() - start),
                    ok ? "ok" : "damaged");
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    LocalStore store;
    const auto openStart = Clock::now();
    // Timed on its own, so the cost of opening the filled file shows apart from the cost of making
    // it.
    const bool opened = store.Open(path, why);
    std::printf("  %-44s %9.2f ms\n", "Open (for recording)", Ms(Clock::now() - openStart));
    if (!opened) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // The since/until strings pick day-long windows at the end and in the middle of the filled
    // year. port, sha256 and outcome narrow the middle day, and limit takes only the newest rows.
    HistoryFilter lastDay;
    lastDay.since = "2026-12-31";
    HistoryFilter midDay;
    midDay.since = "2026-07-01";
    midDay.until = "2026-07-02";
    HistoryFilter portDay = midDay;
    portDay.port = "COM3";
    HistoryFilter fileDay = midDay;
    fileDay.sha256 = std::string(63, '0') + "5";
    HistoryFilter outcomeDay = midDay;
    outcomeDay.outcome = "load_failed";
    HistoryFilter newest;
    newest.limit = 20;
    HistoryFilter port;
    port.port = "COM3";
    port.limit = 20;

    Time("History --since the last day", [&] { return Shown(store, lastDay); });
    Time("History of one day in the middle", [&] { return Shown(store, midDay); });
    Time("History of one day, one port", [&] { return Shown(store, portDay); });
    Time("History of one day, one file", [&] { return Shown(store, fileDay); });
    Time("History of one day, one outcome", [&] { return Shown(store, outcomeDay); });
    Time("History, the newest 20", [&] { return Shown(store, newest); });
    Time("History, the newest 20 of one port", [&] { return Shown(store, port); });
    Time("Stats of one day", [&] { return Counted(store, midDay); });
    // An empty filter covers every row.
    Time("Stats of everything", [&] { return Counted(store, {}); });
    {
        // A second LocalStore is a new connection, so this first Unsent is timed cold, apart from
        // the repeated looks through `store`.
        LocalStore fresh;
        fresh.Open(path, why);
        const auto start = Clock::now();
        const std::size_t n = UnsentCount(fresh, 100);
        std::printf("  %-44s %9.2f ms  (%zu)\n", "Unsent, a new connection's first look",
                    Ms(Clock::now() - start), n);
    }
    Time("Unsent, later looks", [&] { return UnsentCount(store, 100); });
    {
        // The peak is read first, so the printed figure is only what CountUnsent added on top of
        // it.
        const long before = PeakKiB();
        Time("CountUnsent, a fifth of the rows waiting",
             [&] { return static_cast<std::size_t>(store.CountUnsent(why)); });
        std::printf("  %-44s %9ld KiB more\n", "  memory at its peak", PeakKiB() - before);
    }
    {
        // 1,000 of the waiting rows set aside, spread among them.
        std::vector<RecordRow> unsent;
        // Every waiting row is fetched, then every hundredth of the first 100,000 is set aside: at
        // most 1,000, spread through the list. Fewer waiting rows mean fewer set aside.
        store.Unsent(static_cast<std::size_t>(waiting), unsent, why);
        for (std::size_t i = 0; i < unsent.size() && i < 1000 * 100; i += 100) {
            store.SetAside(unsent[i], "a value the line's table refuses", why);
        }
        std::printf("  %-44s %9lld\n", "  set aside",
                    static_cast<long long>(store.CountSetAside(why)));
        // Another new connection, so the first Unsent after the set-asides is timed cold as well.
        LocalStore fresh;
        fresh.Open(path, why);
        const auto start = Clock::now();
        const std::size_t n = UnsentCount(fresh, 100);
        std::printf("  %-44s %9.2f ms  (%zu)\n", "Unsent, 1,000 set aside, a first look",
                    Ms(Clock::now() - start), n);
        Time("Unsent, 1,000 set aside, later looks", [&] { return UnsentCount(fresh, 100); });
        Time("CountUnsent, 1,000 set aside",
             [&] { return static_cast<std::size_t>(fresh.CountUnsent(why)); });
    }
    {
        const long before = PeakKiB();
        // Streaming every row through Shown, the printed growth tells whether History holds the
        // whole result in memory.
        Time("History, every row, streamed", [&] { return Shown(store, {}); });
        std::printf("  %-44s %9ld KiB more\n", "  memory at its peak", PeakKiB() - before);
    }
    // Only the run id, times and outcome are set. Each timed call raises rowNumber first, so no
    // run id and row number pair is appended twice.
    RecordRow row;
    row.runId = "bench-append";
    row.startedAt = "2027-01-01T00:00:00.000Z";
    row.endedAt = row.startedAt;
    row.outcome = "loaded";
    std::int64_t next = 0;
    Time("Append, durable", [&] {
        row.rowNumber = ++next;
        return static_cast<std::size_t>(store.Append(row, why));
    });

    std::int64_t begun = 0;
    // Each pass begins a row with no end time and completes a copy that has one: two durable
    // writes per pass, counted as 1 only when both succeed.
    Time("Begin and Complete, durable", [&] {
        RecordRow under = row;
        under.runId = "bench-begin";
        under.rowNumber = ++begun;
        under.endedAt.reset();
        RecordRow done = under;
        done.endedAt = "2027-01-01T00:00:38.000Z";
        return static_cast<std::size_t>(store.Begin(under, why) && store.Complete(done, why));
    });

    // Without --keep, the whole temporary directory goes, together with anything SQLite left
    // beside record.sqlite.
    if (keep) {
        std::printf("  kept: %s\n", path.c_str());
    } else {
        std::filesystem::remove_all(dir);
    }
    return 0;
}
