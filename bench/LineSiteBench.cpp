// The record's page over a station's file of a million rows (half a year of
// four stations of 8 ports each, one port wearing out): how long each view
// of the page takes, the page as a whole, the rows and a day's CSV, and the
// server's memory at its peak. Figures only. The rows go in through SQLite in
// one transaction; the schema is the store's own, made by LocalStore::Open.
//
//   LineSiteBench [ROWS] [--keep]    (default 1,000,000; --keep leaves the file)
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
#include <map>
#include <string>
#include <vector>

#include "record/LocalStore.h"
#include "record/RecordReader.h"
#include "ui/web/LineSite.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

// The record starts at 2026-01-01T00:00:00Z and spans 182 days.
constexpr std::time_t kStart = 1767225600;
// 182 days in seconds, 15,724,800; row times are offsets from kStart within [0, kSpanS).
constexpr std::int64_t kSpanS = 182LL * 24 * 3600;
constexpr int kStations = 4;
constexpr int kPorts = 8;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Turns an offset in seconds from kStart into a UTC timestamp whose milliseconds are always
// ".000", so every row and period uses the same text form.
std::string IsoAt(std::int64_t s) {
    const std::time_t t = kStart + static_cast<std::time_t>(s);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

// Runs SQL that returns no rows; on failure it prints the statement with SQLite's message and
// returns false so callers can chain steps with &&.
bool Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error != nullptr ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// `rows` rows, evenly over the span, round the stations' ports. Most units
// load; station 2's port 5 fails more and more as the months go.
bool Fill(const std::string& path, std::int64_t rows) {
    // The file must already hold the schema, because LocalStore::Open ran first in main; this is a
    // second, plain connection used only for the bulk insert.
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        return false;
    }
    sqlite3_stmt* st = nullptr;
    // BEGIN comes before the prepare so all rows go into a single transaction; unit_model, seconds
    // and tries are fixed literals in the SQL, which leaves twelve placeholders.
    bool ok = Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO loads (run_id, row_number, started_at, ended_at, "
                                 "station, port, unit_model, file_name, file_sha256, outcome, "
                                 "exit_status, reason, failed_block, seconds, tries) VALUES (?, "
                                 "?, ?, ?, ?, ?, 'R15', ?, ?, ?, ?, ?, ?, 37.9, 1)",
                                 -1, &st, nullptr) == SQLITE_OK;
    // Four failure kinds, chosen by (i / 3) % 4, so the reason changes every three rows whether or
    // not a row fails.
    const char* failures[][2] = {{"load_failed", "the unit did not answer block 17"},
                                 {"unit_refused", "no answer to the identity request"},
                                 {"port_not_opened", "Permission denied"},
                                 {"load_failed", "a wrong acknowledgement, 3 times"}};
    // The loop stops at the first failed bind or step, and ok carries that failure through to
    // COMMIT.
    for (std::int64_t i = 0; ok && i < rows; ++i) {
        // Spreads rows evenly over the span; with 1,000,000 rows, row 500,000 lands at 7,862,400
        // s. i * kSpanS stays near 1.6e13, well inside int64.
        const std::int64_t at = i * kSpanS / rows;
        const int station = static_cast<int>(i % kStations);
        // Station changes on every row and port every four rows, so rows 0–3 are port 1 on
        // stations 0–3 and the pattern repeats every 32 rows; the worn port is the row with i % 32
        // == 18.
        const int port = static_cast<int>(i / kStations % kPorts) + 1;
        const bool worn = station == 2 && port == 5;
        // One unit in 40 fails anywhere; the worn port's share grows to a half.
        const std::int64_t in1000 = (i * 7919) % 1000;
        // in1000 < 25 is 1 in 40 for any row; for the worn port the limit climbs from 25 toward
        // 500 as at nears kSpanS, so near the end about half its rows fail. For example, i = 1
        // gives in1000 = 919, so that row loads.
        const bool failed = in1000 < 25 || (worn && in1000 < 25 + 475 * at / kSpanS);
        const auto& why = failures[(i / 3) % 4];
        // image is 0, 1 or 2, one for each third of the span, and it drives both the file name's
        // version and the hash.
        const int image = static_cast<int>(at * 3 / kSpanS);  // a new file every two months
        char sha[65];
        // "%064x" pads the number with zeros to exactly 64 hex digits, so all rows with the same
        // image share one hash.
        std::snprintf(sha, sizeof sha, "%064x", 0xA6 + image);
        // Row text in placeholder order: parameter 1, then 3 through 7. The run id changes every
        // 1000 rows, while row_number runs 1..1000 within it. Station 2 shows as "bench-3".
        const std::string texts[] = {
            "run-" + std::to_string(i / 1000) + "-st" + std::to_string(station),
            IsoAt(at),
            IsoAt(at + 38),
            "bench-" + std::to_string(station + 1),
            "COM" + std::to_string(port),
            "BRNR15M_V" + std::to_string(6 + image) + ".BIN",
        };
        // SQLITE_TRANSIENT makes SQLite copy the text, since texts and sha go out of scope at the
        // end of each iteration.
        sqlite3_bind_text(st, 1, texts[0].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, i % 1000 + 1);
        for (int k = 1; k < 6; ++k) {
            sqlite3_bind_text(st, k + 2, texts[k].c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_bind_text(st, 8, sha, 64, SQLITE_TRANSIENT);
        // SQLITE_STATIC is enough here because these are string literals that outlive the
        // statement.
        sqlite3_bind_text(st, 9, failed ? why[0] : "loaded", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 10, failed ? 4 : 0);
        // Only failed rows get a reason and failed block 17; rows that loaded get NULL in both
        // columns.
        if (failed) {
            sqlite3_bind_text(st, 11, why[1], -1, SQLITE_STATIC);
            sqlite3_bind_int64(st, 12, 17);
        } else {
            sqlite3_bind_null(st, 11);
            sqlite3_bind_null(st, 12);
        }
        // reset lets the prepared statement run again; every parameter is bound afresh on the next
        // pass, so no stale values carry over.
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // COMMIT runs only if every insert succeeded; otherwise closing the connection drops the open
    // transaction. The checkpoint moves any WAL content into the main file, so the size that main
    // prints counts the rows.
    ok = ok && Exec(db, "COMMIT") && Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return ok;
}

// ru_maxrss is a high-water mark (in KiB on Linux), so it never goes down and differences between
// readings show growth of the peak.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `what` five times: the first time, and the best; `what` gives a count to show.
void Time(const std::string& name, const std::function<std::size_t()>& what) {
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
    std::printf("  %-44s first %8.2f ms  best of 5 %8.2f ms  (%zu)\n", name.c_str(), first, best,
                n);
}

// The reply's body as the server would send it; its size.
std::size_t Sent(const web::WebReply& reply) {
    // A reply that isn't 200 is reported but still measured, so an error page shows up as a small
    // byte count.
    if (reply.status != 200) {
        std::fprintf(stderr, "status %d: %s\n", reply.status, reply.body.c_str());
    }
    if (!reply.stream) {
        return reply.body.size();
    }
    std::size_t bytes = 0;
    // A streamed body is drained piece by piece, and returning true asks for more; the stream
    // returning false means it stopped early.
    if (!reply.stream([&](std::string_view piece) {
            bytes += piece.size();
            return true;
        })) {
        std::fprintf(stderr, "the body was cut off\n");
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t rows = 1000000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            // Any argument other than --keep is taken as the row count, with a floor of 1000; text
            // that isn't a number reads as 0 and so becomes 1000.
            rows = std::max<std::int64_t>(1000, std::atoll(argv[i]));
        }
    }
    // mkdtemp fills in the XXXXXX in place, so dir afterwards names the new directory.
    char dir[] = "/tmp/tolvane-line-page-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/record.sqlite";
    std::printf(
        "The record's page, %lld rows, %d stations of %d ports, 182 days (%s build, "
        "SQLite %s)\n",
        static_cast<long long>(rows), kStations, kPorts, TOLVANE_BUILD_TYPE, sqlite3_libversion());
    std::string why;
    {
        // The block closes the writer store before Fill opens its own connection; Open only
        // creates the schema here.
        record::LocalStore made;
        if (!made.Open(path, why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
    }
    const auto fillStart = Clock::now();
    if (!Fill(path, rows)) {
        return 1;
    }
    std::printf("  %-44s %9.0f ms  (%.0f MiB)\n", "made, in one transaction",
                Ms(Clock::now() - fillStart),
                static_cast<double>(std::filesystem::file_size(path)) / (1 << 20));
    const long madeKiB = PeakKiB();

    auto store = record::OpenRecordForReading(path, 30000, why);
    if (!store) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // "Now" is the record's last hour: the page's periods end there.
    const auto now = std::chrono::system_clock::from_time_t(kStart + kSpanS - 1800);
    // Floors to midnight UTC, so day is the whole last calendar day of the record, the one that
    // contains now.
    const auto today = std::chrono::floor<std::chrono::days>(now);
    const record::Period day{IsoAt(std::chrono::system_clock::to_time_t(today) - kStart),
                             IsoAt(std::chrono::system_clock::to_time_t(today) - kStart + 86400)};
    for (const int days : {7, 30}) {
        // Each period ends at the span's end and starts 7 or 30 days before it.
        const record::Period period{IsoAt(kSpanS - days * 86400LL), IsoAt(kSpanS)};
        const std::string over = " (" + std::to_string(days) + " days)";
        // Stations uses day, not period, so this figure is the same query timed again on the
        // second pass.
        Time("stations, last seen and today", [&] {
            std::vector<record::StationSeen> v;
            return store->Stations(day, v, why) ? v.size() : 0;
        });
        Time("ports ranked by failure rate" + over, [&] {
            std::vector<record::PortFailures> v;
            return store->PortRates(period, v, why) ? v.size() : 0;
        });
        Time("units per hour" + over, [&] {
            std::vector<record::HourUnits> v;
            return store->UnitsPerHour(period, v, why) ? v.size() : 0;
        });
        Time("failures by reason" + over, [&] {
            std::vector<record::ReasonCount> v;
            return store->FailureReasons(period, v, why) ? v.size() : 0;
        });
        Time("images in the field" + over, [&] {
            std::vector<record::ImageUnits> v;
            return store->Images(period, v, why) ? v.size() : 0;
        });
    }
    {
        std::vector<record::PortFailures> ports;
        const record::Period week{IsoAt(kSpanS - 7 * 86400LL), IsoAt(kSpanS)};
        // The ranking is taken to put the worst port first, and with the default rows it should
        // name bench-3 COM5.
        if (store->PortRates(week, ports, why) && !ports.empty()) {
            std::printf("  %-44s %s %s, %lld of %lld failed\n", "  worst port of the week",
                        ports[0].station.c_str(), ports[0].port.c_str(),
                        static_cast<long long>(ports[0].failed),
                        static_cast<long long>(ports[0].ended));
        }
    }
    // The timing reader is released so that the site's own opener makes the connections the page
    // uses.
    store.reset();

    // The site gets an opener for fresh readers, the file path, and a clock pinned to now so its
    // periods match the ones above.
    web::LineSite site(
        [&](std::string& problem) { return record::OpenRecordForReading(path, 30000, problem); },
        path, [&] { return now; });
    const auto ask = [&](const std::string& page, std::map<std::string, std::string> params) {
        web::WebRequest r;
        r.path = page;
        r.params = std::move(params);
        // Only /rows and /rows.csv have their own handlers; every other path, "/" included, gets
        // the page.
        return page == "/rows"       ? site.Rows(r)
               : page == "/rows.csv" ? site.RowsCsv(r)
                                     : site.Page(r);
    };
    // Peak before the pages are served, so the last figure is how much the pages raised it.
    const long beforeKiB = PeakKiB();
    Time("the page, bytes (7 days)", [&] { return Sent(ask("/", {})); });
    Time("the page, bytes (30 days)", [&] { return Sent(ask("/", {{"days", "30"}})); });
    Time("the rows, the newest 100, bytes", [&] { return Sent(ask("/rows", {})); });
    Time("the rows of a port and a day, bytes", [&] {
        return Sent(ask("/rows", {{"port", "COM5"}, {"since", day.since}, {"until", day.until}}));
    });
    Time("a day's CSV, bytes", [&] {
        return Sent(ask("/rows.csv", {{"since", day.since}, {"until", day.until}}));
    });
    std::printf("  %-44s %9ld KiB (%ld KiB after the rows were made, %ld more for the pages)\n",
                "the server's memory at its peak (ru_maxrss)", PeakKiB(), madeKiB,
                PeakKiB() - beforeKiB);

    if (keep) {
        std::printf("  kept: %s\n", path.c_str());
    } else {
        // Removes the whole temporary directory, which includes the record and any WAL or shm
        // files beside it.
        std::filesystem::remove_all(dir);
    }
    return 0;
}
