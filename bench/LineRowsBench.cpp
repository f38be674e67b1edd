// A line's database of many rows (default 50,000,000, spread evenly over the
// 60 days up to today: 200 stations of 8 ports, a few images a week and, each
// day, one image loaded on about 1,000 units) and how long the reads take
// through LineStore itself: a day's --history (its first piece, the newest
// 100, a port's failures, and the whole day), --stats of a day, an image's
// rows by its digest (whole, and by its first 8 digits), and each view of the
// line's page over a day. Each figure is the median of 5 runs after one to
// warm the cache. Figures only.
//
// The schema is the store's own (LineStore::Connect makes it); the rows are
// made by the server (generate_series), a day's partition at a time, and the
// indexes are built afterwards from their definitions, as a bulk load would.
//
//   LineRowsBench [ROWS] [--days N]
// The server's folder is a temporary one, removed at the end: at 50 million
// rows it takes about 35 GB while the bench runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "record/LineStore.h"
#include "record/RecordReader.h"
#include "support/PgServer.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

constexpr int kStations = 200;
constexpr int kPorts = 8;
constexpr int kRuns = 5;  // timed runs of each read, after one to warm up

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The median of kRuns runs of `read` (false: an error, said and fatal).
double Median(const std::function<bool(std::string&)>& read) {
    std::vector<double> s;
    for (int i = 0; i <= kRuns; ++i) {
        std::string why;
        const auto t0 = Clock::now();
        if (!read(why)) {
            std::fprintf(stderr, "LineRowsBench: a read failed: %s\n", why.c_str());
            std::exit(1);
        }
        if (i > 0) {
            s.push_back(Seconds(Clock::now() - t0));
        }
    }
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
}

bool Admin(const test::PgServer& server, const std::string& sql, std::string* value = nullptr) {
    std::string why;
    if (!server.Admin("tolvane", sql, why, value)) {
        std::fprintf(stderr, "LineRowsBench: %s\n", why.c_str());
        return false;
    }
    return true;
}

// The rows of day `d` (0 = the first), `perDay` of them, as the server makes
// them: station s's port p is row n's (n % 8, n / 8 % 200); a run per station
// and day; an image of the week for most units (10 a week), and every 833rd
// unit one of the day's own image; one unit in 50 fails at block 17, one in
// 97 is refused.
std::string FillSql(int d, std::int64_t perDay) {
    const std::string day = "(now() AT TIME ZONE 'UTC')::date - " + std::to_string(d);
    const std::string t = "((" + day +
                          ")::timestamp AT TIME ZONE 'UTC' + n * (interval '86400 s' / " +
                          std::to_string(perDay) + "))";
    const std::string station = "'station-' || lpad((n / " + std::to_string(kPorts) + " % " +
                                std::to_string(kStations) + ")::text, 3, '0')";
    const std::string image = "CASE WHEN n % 833 = 0 THEN 'day-' || (" + day +
                              ")::text ELSE 'week-' || ((" + day +
                              " - date '2000-01-03') / 7)::text || '-' || (n % 10)::text END";
    return "SELECT md5((" + day + ")::text || (n / " + std::to_string(kPorts) + " % " +
           std::to_string(kStations) + ")::text), n, " + t + ", " + t + " + interval '37.9 s', " +
           station + ", 'op' || (n % 30)::text, 'tolvane-cli 1.6.0', 'COM' || (n % " +
           std::to_string(kPorts) + " + 1)::text, '/dev/ttyUSB' || (n % " + std::to_string(kPorts) +
           ")::text, '0403:6001 FTDI FT232R', 'A5' || lpad((n % 9973)::text, 6, '0'), 'R15', "
           "(n::bigint * 7919) % 2147483647, 7, 1204, 'V12.04', 'BRNR15M_' || " +
           image + " || '.BIN', 'program', encode(sha256(convert_to(" + image +
           ", 'UTF8')), 'hex'), 1300, CASE WHEN n % 50 = 7 THEN 'load_failed' WHEN n % 97 = 3 "
           "THEN 'unit_refused' ELSE 'loaded' END, CASE WHEN n % 50 = 7 THEN 7 WHEN n % 97 = 3 "
           "THEN 4 ELSE 0 END, CASE WHEN n % 50 = 7 THEN 'the unit did not answer block 17' WHEN "
           "n % 97 = 3 THEN 'no answer to the identity request' END, CASE WHEN n % 50 = 7 THEN "
           "17 END, CASE WHEN n % 50 = 7 THEN 16 ELSE 2560 END, 0, 37.9, 1 FROM "
           "generate_series(0, " +
           std::to_string(perDay - 1) + ") AS n";
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t rows = 50'000'000;
    int days = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--days") == 0 && i + 1 < argc) {
            days = std::max(1, std::atoi(argv[++i]));
        } else {
            rows = std::max<std::int64_t>(days, std::atoll(argv[i]));
        }
    }
    const std::int64_t perDay = rows / days;
    std::printf(
        "LineRowsBench (%s build): %lld rows over %d days (%lld a day), %d stations of "
        "%d ports; median of %d runs\n",
        TOLVANE_BUILD_TYPE, static_cast<long long>(perDay * days), days,
        static_cast<long long>(perDay), kStations, kPorts, kRuns);

    test::PgServer server;
    std::string why;
    // A server set up for a line rather than for tests: its memory, and a bulk
    // load that writes no WAL (a table filled in the transaction that made it).
    const char* settings[] = {
        "shared_buffers = '2GB'",        "work_mem = '32MB'",      "maintenance_work_mem = '1GB'",
        "effective_cache_size = '12GB'", "random_page_cost = 1.1", "wal_level = 'minimal'",
        "max_wal_senders = 0",           "max_wal_size = '8GB'",   "autovacuum = off",
    };
    bool ready = server.Start(why);
    for (const char* setting : settings) {
        ready = ready && server.Admin("postgres", std::string("ALTER SYSTEM SET ") + setting, why);
    }
    if (!ready || !server.Stop(why) || !server.Start(why)) {
        std::fprintf(stderr, "LineRowsBench: %s\n", why.c_str());
        return 1;
    }
    record::LineStore store;
    if (!store.Connect(server.Uri(), 5, 600000, why)) {
        std::fprintf(stderr, "LineRowsBench: %s\n", why.c_str());
        return 1;
    }

    // The indexes as the schema made them, dropped for the fill and built again.
    std::string indexes;
    if (!Admin(server,
               "SELECT string_agg(CASE WHEN con.conname IS NOT NULL THEN"
               " format('ALTER TABLE loads ADD CONSTRAINT %I %s', con.conname,"
               " pg_get_constraintdef(con.oid))"
               " ELSE replace(pg_get_indexdef(i.indexrelid), ' ON ONLY ', ' ON ') END, '; ')"
               " FROM pg_index i LEFT JOIN pg_constraint con ON con.conindid = i.indexrelid"
               " WHERE i.indrelid = 'loads'::regclass",
               &indexes) ||
        !Admin(server,
               "DO $$ DECLARE x record; BEGIN"
               " ALTER TABLE loads DROP CONSTRAINT loads_pkey;"
               " FOR x IN SELECT indexrelid::regclass AS name FROM pg_index"
               " WHERE indrelid = 'loads'::regclass LOOP EXECUTE 'DROP INDEX ' || x.name;"
               " END LOOP; END $$")) {
        return 1;
    }
    auto t0 = Clock::now();
    for (int d = days - 1; d >= 0; --d) {
        std::string name;
        const std::string day = "(now() AT TIME ZONE 'UTC')::date - " + std::to_string(d);
        if (!Admin(server, "SELECT 'loads_p' || to_char(" + day + ", 'YYYYMMDD')", &name) ||
            !Admin(server,
                   "SET ROLE tolvane; SET client_min_messages = warning; BEGIN;"
                   " DROP TABLE IF EXISTS " +
                       name + "; CREATE TABLE " + name + " PARTITION OF loads FOR VALUES FROM ((" +
                       day + ")::timestamp AT TIME ZONE 'UTC') TO ((" + day +
                       " + 1)::timestamp AT TIME ZONE 'UTC'); INSERT INTO " + name + " " +
                       FillSql(d, perDay) + "; COMMIT") ||
            !Admin(server, "VACUUM (ANALYZE) " + name)) {
            return 1;
        }
        if ((days - d) % 10 == 0 || d == 0) {
            std::printf("  filled %d of %d days (%.0f s)\n", days - d, days,
                        Seconds(Clock::now() - t0));
            std::fflush(stdout);
        }
    }
    t0 = Clock::now();
    if (!Admin(server, "SET ROLE tolvane; " + indexes) || !Admin(server, "ANALYZE loads")) {
        return 1;
    }
    std::string size;
    Admin(server, "SELECT pg_size_pretty(pg_database_size(current_database()))", &size);
    std::printf("  indexes built in %.0f s; the database holds %s\n", Seconds(Clock::now() - t0),
                size.c_str());

    // The day before today: a whole day, as an audit reads it.
    std::string day;
    std::string next;
    std::string sha;
    Admin(server, "SELECT to_char((now() AT TIME ZONE 'UTC')::date - 1, 'YYYY-MM-DD')", &day);
    Admin(server, "SELECT to_char((now() AT TIME ZONE 'UTC')::date, 'YYYY-MM-DD')", &next);
    Admin(server,
          "SELECT encode(sha256(convert_to('day-' || ((now() AT TIME ZONE 'UTC')::date - " +
              std::to_string(days / 2) + ")::text, 'UTF8')), 'hex')",
          &sha);
    const record::Period period{day + "T00:00:00.000Z", next + "T00:00:00.000Z"};
    record::HistoryFilter ofDay;
    ofDay.since = period.since;
    ofDay.until = period.until;

    std::int64_t seen = 0;
    const auto history = [&](const record::HistoryFilter& f, std::int64_t stopAt) {
        return [&, f, stopAt](std::string& w) {
            seen = 0;
            return store.History(
                f, [&](const record::RecordRow&) { return ++seen < stopAt || stopAt == 0; }, w);
        };
    };
    // Times `read`, then prints the figure and what `more` says of the answer.
    const auto timed = [](const char* what, const std::function<bool(std::string&)>& read,
                          const std::function<std::string()>& more = {}) {
        const double s = Median(read);
        const std::string said = more ? "  " + more() : "";
        std::printf("  %-44s %8.3f s%s\n", what, s, said.c_str());
    };
    const auto rowsSeen = [&] { return std::to_string(seen) + " rows"; };

    timed("--history of a day: its first 1000 rows", history(ofDay, 1000));
    record::HistoryFilter newest = ofDay;
    newest.limit = 100;
    timed("--history of a day: the newest 100", history(newest, 0), rowsSeen);
    record::HistoryFilter portFailures = ofDay;
    portFailures.port = "COM8";
    portFailures.outcome = "load_failed";
    timed("--history of a day: a port's failures", history(portFailures, 0), rowsSeen);
    record::HistoryFilter digest;
    digest.sha256 = sha;
    timed("--history --sha256 (whole digest)", history(digest, 0), rowsSeen);
    digest.sha256 = sha.substr(0, 8);
    timed("--history --sha256 (its first 8 digits)", history(digest, 0), rowsSeen);
    record::HistoryStats stats;
    timed(
        "--stats of a day", [&](std::string& w) { return store.Stats(ofDay, stats, w); },
        [&] { return std::to_string(stats.rows) + " rows counted"; });

    std::vector<record::StationSeen> stations;
    std::vector<record::PortFailures> ports;
    std::vector<record::HourUnits> hours;
    std::vector<record::ReasonCount> reasons;
    std::vector<record::ImageUnits> images;
    timed(
        "page: stations (last row, the day's units)",
        [&](std::string& w) { return store.Stations(period, stations, w); },
        [&] { return std::to_string(stations.size()) + " stations"; });
    timed(
        "page: ports ranked by failures",
        [&](std::string& w) { return store.PortRates(period, ports, w); },
        [&] { return std::to_string(ports.size()) + " ports"; });
    timed(
        "page: units per hour",
        [&](std::string& w) { return store.UnitsPerHour(period, hours, w); },
        [&] { return std::to_string(hours.size()) + " hours"; });
    timed(
        "page: failures by reason",
        [&](std::string& w) { return store.FailureReasons(period, reasons, w); },
        [&] { return std::to_string(reasons.size()) + " reasons"; });
    timed(
        "page: images loaded", [&](std::string& w) { return store.Images(period, images, w); },
        [&] { return std::to_string(images.size()) + " images"; });

    // The whole day, streamed: bounded by the rows' transfer, not the search.
    seen = 0;
    t0 = Clock::now();
    if (!store.History(
            ofDay, [&](const record::RecordRow&) { return ++seen > 0; }, why)) {
        std::fprintf(stderr, "LineRowsBench: %s\n", why.c_str());
        return 1;
    }
    const double s = Seconds(Clock::now() - t0);
    std::printf("  %-44s %8.3f s  %lld rows, %.0f rows/s\n", "--history of a whole day (once)", s,
                static_cast<long long>(seen), static_cast<double>(seen) / s);
    std::printf("  goal: each read of a day or a digest within 0.2 s\n");
    return 0;
}
