// The line's rows: inserting a batch (each refused row named), --history's
// query through a cursor, and its figures.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/UnitRecord.h"
#include "record/HistoryQuery.h"
#include "record/LineSession.h"
#include "record/StoredText.h"

#if defined(TOLVANE_WITH_LIBPQ)

namespace tolvane::record {

namespace {

// Rows of --history fetched at a time from the server's cursor.
constexpr int kFetchRows = 1000;
// Rows inserted by one statement: their values stay well within the 65,535
// parameters a statement may bind.
constexpr std::size_t kRowsPerStatement = 1000;
static_assert(kRowsPerStatement * std::size(kColumns) <= 65535);

// Times go in as ISO 8601 text and come back in UTC with milliseconds.
constexpr const char* kTimeFormat = R"('YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')";

std::string Quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

bool IsTime(const Column& c) {
    return c.kind == ColumnKind::Time;
}

// A text as the record keeps it. Rows come from the station's file, where
// every text is in the stored form already (valid UTF-8 without NUL): such
// a text goes as it is, never encoded twice; any other (bytes that are not
// UTF-8, a NUL) goes by the rule that keeps it valid.
bool InStoredForm(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = [&](std::size_t k) {
            return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
        };
        const auto cont = [&](std::size_t k) { return (b(k) & 0xC0u) == 0x80u; };
        const unsigned lead = b(0);
        std::size_t n = 0;
        if (lead >= 0x01 && lead < 0x80) {
            n = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF && cont(1)) {
            n = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && cont(1) && cont(2) &&
                   !(lead == 0xE0 && b(1) < 0xA0) && !(lead == 0xED && b(1) >= 0xA0)) {
            n = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && cont(1) && cont(2) && cont(3) &&
                   !(lead == 0xF0 && b(1) < 0x90) && !(lead == 0xF4 && b(1) >= 0x90)) {
            n = 4;
        }
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string AsStored(const std::string& text) {
    return InStoredForm(text) ? text : StoredText(text);
}

// The row's values in the order of kColumns, as they are bound.
std::vector<Param> ParamsOf(const RecordRow& r) {
    std::vector<Param> params;
    params.reserve(std::size(kColumns));
    for (const Column& c : kColumns) {
        Param value = CellText(r, c);
        if (value && c.kind == ColumnKind::Text) {
            value = AsStored(*value);
        }
        params.push_back(std::move(value));
    }
    return params;
}

// Row `i` of a result whose columns are kColumns in order, texts as stored;
// false when a value is not one of its column's kind.
bool ReadRow(const PGresult* res, int i, RecordRow& r, std::string& why) {
    r = RecordRow{};
    int k = 0;
    for (const Column& c : kColumns) {
        Param text;
        if (!Pq().PQgetisnull(res, i, k)) {
            text.emplace(Pq().PQgetvalue(res, i, k),
                         static_cast<std::size_t>(Pq().PQgetlength(res, i, k)));
        }
        if (!SetCell(r, c, text)) {
            why = std::string("the column ") + c.name + " holds a value that is not its kind's";
            return false;
        }
        ++k;
    }
    return true;
}

// The insert of `rows` rows at once, their values bound in the order of
// kColumns, row after row; a row already there is left as it is.
std::string InsertStatement(std::size_t rows) {
    std::string names;
    for (const Column& c : kColumns) {
        names += names.empty() ? "" : ", ";
        names += Quoted(c.name);
    }
    std::string sql = "INSERT INTO loads (" + names + ") VALUES ";
    int n = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        sql += r == 0 ? "(" : ", (";
        bool first = true;
        for (const Column& c : kColumns) {
            sql += first ? "$" : ", $";
            sql += std::to_string(++n);
            sql += IsTime(c) ? "::timestamptz" : "";
            first = false;
        }
        sql += ")";
    }
    sql += " ON CONFLICT (run_id, row_number, started_at) DO NOTHING";
    return sql;
}

std::string SelectList() {
    std::string list;
    for (const Column& c : kColumns) {
        list += list.empty() ? "" : ", ";
        list += IsTime(c)
                    ? "to_char(" + Quoted(c.name) + " AT TIME ZONE 'UTC', " + kTimeFormat + ")"
                    : Quoted(c.name);
    }
    return list;
}

// The first digest after every one that starts with `prefix` (lower-case
// hex): "12ab" gives "12ac", "12ff" gives "13"; none after "fff...".
std::optional<std::string> AfterPrefix(std::string prefix) {
    while (!prefix.empty()) {
        char& last = prefix.back();
        if (last == 'f') {
            prefix.pop_back();
            continue;
        }
        last = last == '9' ? 'a' : static_cast<char>(last + 1);
        return prefix;
    }
    return std::nullopt;
}

// The WHERE clause of a filter, its values appended to `params`.
std::string Where(const HistoryFilter& f, std::vector<Param>& params) {
    std::string sql;
    const auto add = [&](const std::string& before, const std::string& value, const char* after) {
        params.emplace_back(value);
        sql += (sql.empty() ? " WHERE " : " AND ") + before + "$" + std::to_string(params.size()) +
               after;
    };
    if (f.since) {
        add("started_at >= ", *f.since, "::timestamptz");
    }
    if (f.until) {
        add("started_at < ", *f.until, "::timestamptz");
    }
    if (f.port) {
        add("port = ", StoredText(*f.port), "");
    }
    if (f.outcome) {
        add("outcome = ", *f.outcome, "");
    }
    if (f.sha256) {
        std::string sha = *f.sha256;  // stored in lower case
        std::transform(sha.begin(), sha.end(), sha.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (sha.size() == 64) {
            add("file_sha256 = ", sha, "");
        } else {
            // A range the index serves, and the prefix itself for certain.
            add("file_sha256 >= ", sha, "");
            if (const auto after = AfterPrefix(sha)) {
                add("file_sha256 < ", *after, "");
            }
            add("left(file_sha256, " + std::to_string(sha.size()) + ") = ", sha, "");
        }
    }
    return sql;
}

// Whether a statement failed for the values it was given (SQLSTATE), not for
// the server's state: data exceptions (class 22: a time out of range, a text
// the encoding cannot hold), integrity constraints (23: NOT NULL, CHECK), a
// value of the wrong type (42804), a value too large to index (54000).
bool DataFault(const std::string& state) {
    return state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0 || state == "42804" ||
           state == "54000";
}

}  // namespace

// The rows once more, each under a savepoint of its own: a row the server
// refuses for its data is rolled back alone and named; any other failure
// ends it all (nothing committed).
bool LineStore::Impl::InsertEach(const std::vector<RecordRow>& rows, std::vector<Refusal>& refusals,
                                 std::string& why) {
    static const std::string insert = InsertStatement(1);
    if (!Begin("", why)) {
        why = "cannot write to the line's database: " + why;
        return false;
    }
    Result r;
    const auto fail = [&](const std::string& what) {
        const std::string detail = why;
        Abandon();
        refusals.clear();
        why = what + detail;
        return false;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RecordRow& row = rows[i];
        if (!Run("SAVEPOINT tolvane_row", why)) {
            return fail("cannot write to the line's database: ");
        }
        if (Run(insert, ParamsOf(row), r, why)) {
            if (!Run("RELEASE SAVEPOINT tolvane_row", why)) {
                return fail("cannot write to the line's database: ");
            }
            continue;
        }
        if (!DataFault(lastState)) {
            return fail("the line's database did not take row " + std::to_string(row.rowNumber) +
                        " of run " + row.runId + ": ");
        }
        refusals.push_back({i, why});
        if (!Run("ROLLBACK TO SAVEPOINT tolvane_row", why)) {
            return fail("cannot write to the line's database: ");
        }
    }
    if (!Run("COMMIT", why)) {
        return fail("the line's database did not commit the rows: ");
    }
    return true;
}

bool LineStore::Insert(const std::vector<RecordRow>& rows, std::vector<Refusal>& refused,
                       std::string& why) {
    refused.clear();
    m->KeepPartitionsAhead();
    if (!m->Reopen(why)) {
        return false;
    }
    if (!m->Begin("", why)) {
        why = "cannot write to the line's database: " + why;
        return false;
    }
    // A statement for many rows at once: a backlog drains at the server's
    // pace, not at one round trip a row.
    Result r;
    for (std::size_t from = 0; from < rows.size(); from += kRowsPerStatement) {
        const std::size_t n = std::min(kRowsPerStatement, rows.size() - from);
        std::vector<Param> params;
        params.reserve(n * std::size(kColumns));
        for (std::size_t i = from; i < from + n; ++i) {
            std::vector<Param> one = ParamsOf(rows[i]);
            std::move(one.begin(), one.end(), std::back_inserter(params));
        }
        if (m->Run(InsertStatement(n), params, r, why)) {
            continue;
        }
        const std::string detail = why;
        const bool dataFault = DataFault(m->lastState);
        m->Abandon();
        if (dataFault && m->Live()) {
            // Some row's values: find which, and let the others in.
            return m->InsertEach(rows, refused, why);
        }
        why = n == 1 ? "the line's database did not take row " +
                           std::to_string(rows[from].rowNumber) + " of run " + rows[from].runId +
                           ": " + detail
                     : "the line's database did not take " + std::to_string(n) +
                           " rows from row " + std::to_string(rows[from].rowNumber) + " of run " +
                           rows[from].runId + " on: " + detail;
        return false;
    }
    if (!m->Run("COMMIT", why)) {
        const std::string detail = why;
        m->Abandon();
        why = "the line's database did not commit the rows: " + detail;
        return false;
    }
    return true;
}

bool LineStore::History(const HistoryFilter& filter,
                        const std::function<bool(const RecordRow&)>& each, std::string& why) {
    if (!m->Reopen(why)) {
        return false;
    }
    std::vector<Param> params;
    const std::string where = Where(filter, params);
    std::string select;
    if (filter.limit > 0) {
        // The newest `limit` rows, shown oldest first.
        select = "SELECT " + SelectList() + " FROM (SELECT * FROM loads" + where +
                 " ORDER BY started_at DESC, run_id DESC, row_number DESC LIMIT " +
                 std::to_string(filter.limit) + ") newest ORDER BY started_at, run_id, row_number";
    } else {
        select = "SELECT " + SelectList() + " FROM loads" + where +
                 " ORDER BY started_at, run_id, row_number";
    }
    const auto fail = [&] {
        const std::string detail = why;
        m->Abandon();
        why = "cannot read the line's database: " + detail;
        return false;
    };
    Result r;
    // A cursor in a read-only transaction: the rows come kFetchRows at a
    // time, from one snapshot.
    if (!m->Begin("ISOLATION LEVEL REPEATABLE READ READ ONLY", why) ||
        !m->Run("DECLARE tolvane_rows NO SCROLL CURSOR FOR " + select, params, r, why)) {
        return fail();
    }
    const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM tolvane_rows";
    RecordRow row;
    for (;;) {
        Result batch;
        if (!m->Run(fetch, {}, batch, why)) {
            return fail();
        }
        const int n = Pq().PQntuples(batch.get());
        for (int i = 0; i < n; ++i) {
            if (!ReadRow(batch.get(), i, row, why)) {
                return fail();
            }
            if (!each(row)) {
                m->Abandon();  // read only: nothing to keep
                return true;
            }
        }
        if (n < kFetchRows) {
            break;
        }
    }
    if (!m->Run("CLOSE tolvane_rows; COMMIT", why)) {
        return fail();
    }
    return true;
}

namespace {

// --stats counts a span of UTC days a day at a time: each day's rows grouped
// by outcome and port alone, which the server does in half the time of
// grouping every row by its day as well. Up to kStatsDaysPerStatement days
// go in one statement, kStatsDaysMost in all; a span without a start, or a
// longer one, is counted in one pass with each row's day.
constexpr std::size_t kStatsDaysPerStatement = 31;
constexpr std::size_t kStatsDaysMost = 400;

// One UTC day of the span (or the part of it the filter takes).
struct StatsDay {
    std::string day;  // YYYY-MM-DD
    std::string since;
    std::string until;
};

// The days of the filter's span up to the start of tomorrow by this clock:
// the rows the filter takes are those of the days, and those of `rest` when
// it is set (the span's part after them, counted with each row's day: rows
// of a station whose clock ran ahead). Nothing when the span has no start
// or more than kStatsDaysMost days.
std::vector<StatsDay> StatsDays(const HistoryFilter& filter, std::optional<HistoryFilter>& rest) {
    rest.reset();
    std::vector<StatsDay> days;
    const auto tomorrow = NextUtcDay(fleet::UtcText(std::chrono::system_clock::now()));
    if (!filter.since || !tomorrow) {
        return days;
    }
    const std::string end = filter.until ? std::min(*filter.until, *tomorrow) : *tomorrow;
    std::string since = *filter.since;
    while (since < end) {
        const auto next = NextUtcDay(since);
        if (!next || days.size() == kStatsDaysMost) {
            days.clear();
            return days;
        }
        days.push_back({since.substr(0, 10), since, std::min(*next, end)});
        since = *next;
    }
    if (!filter.until || end < *filter.until) {
        rest = filter;
        rest->since = std::max(*filter.since, end);
    }
    return days;
}

// The rows of `filter` grouped by outcome, port and UTC day, in one pass.
std::string StatsByRowDay(const HistoryFilter& filter, std::vector<Param>& params) {
    return "SELECT outcome, coalesce(port, ''), to_char(day, 'YYYY-MM-DD'), rows FROM (SELECT "
           "outcome, port, (started_at AT TIME ZONE 'UTC')::date AS day, count(*) AS rows FROM "
           "loads" +
           Where(filter, params) + " GROUP BY 1, 2, 3) groups";
}

}  // namespace

bool LineStore::Stats(const HistoryFilter& filter, HistoryStats& stats, std::string& why) {
    stats = HistoryStats{};
    if (!m->Reopen(why)) {
        return false;
    }
    // Each statement answers (outcome, port, day, rows), a few groups a day.
    using Statement = Impl::Statement;
    std::vector<Statement> statements;
    std::optional<HistoryFilter> rest;
    const std::vector<StatsDay> days = StatsDays(filter, rest);
    for (std::size_t first = 0; first < days.size(); first += kStatsDaysPerStatement) {
        Statement& s = statements.emplace_back();
        const std::size_t last = std::min(days.size(), first + kStatsDaysPerStatement);
        for (std::size_t d = first; d < last; ++d) {
            HistoryFilter ofDay = filter;
            ofDay.since = days[d].since;
            ofDay.until = days[d].until;
            s.params.emplace_back(days[d].day);
            const std::string key = "$" + std::to_string(s.params.size()) + "::text";
            s.sql += (d == first ? "" : " UNION ALL ") +
                     ("SELECT outcome, coalesce(port, ''), " + key + ", count(*) FROM loads") +
                     Where(ofDay, s.params) + " GROUP BY outcome, port";
        }
    }
    if (days.empty() || rest) {
        Statement& s = statements.emplace_back();
        s.sql = StatsByRowDay(rest ? *rest : filter, s.params);
    }
    // One snapshot for every statement. The counts are plain scans: a plan
    // compiled to machine code costs more than it saves on them (ten days of
    // 833,333 rows: 5 % slower with it).
    statements.insert(statements.begin(), Statement{"SET LOCAL jit = off", {}});
    std::map<std::string, std::int64_t> outcomes;
    std::map<std::string, std::int64_t> ports;
    std::map<std::string, std::int64_t> perDay;
    const bool read = m->ReadView(
        statements,
        [&](std::size_t, const PGresult* r, int i) {
            const std::int64_t rows = std::atoll(Pq().PQgetvalue(r, i, 3));
            stats.rows += rows;
            outcomes[Pq().PQgetvalue(r, i, 0)] += rows;
            ports[Pq().PQgetvalue(r, i, 1)] += rows;
            perDay[Pq().PQgetvalue(r, i, 2)] += rows;
        },
        why);
    if (!read) {
        stats = HistoryStats{};
        return false;
    }
    // Keys in byte order, as in the station's file; outcomes the most first.
    for (const auto& [key, rows] : outcomes) {
        stats.perOutcome.push_back({key, rows});
    }
    std::stable_sort(
        stats.perOutcome.begin(), stats.perOutcome.end(),
        [](const HistoryStats::Count& a, const HistoryStats::Count& b) { return a.rows > b.rows; });
    for (const auto& [key, rows] : ports) {
        stats.perPort.push_back({key, rows});
    }
    for (const auto& [key, rows] : perDay) {
        stats.perDay.push_back({key, rows});
    }
    return true;
}

// ---------------------------------------------------------------------------
// The line's page's views, as the station's file answers them
// (LocalStore.cpp), through the same indexes.

namespace {

const std::string& FailedSql() {
    static const std::string sql =
        std::string("outcome NOT IN (") + kSucceededSql + ", 'under_way')";
    return sql;
}

constexpr const char* kInPeriod =
    " FROM loads WHERE started_at >= $1::timestamptz AND started_at < $2::timestamptz";

std::string Text(const PGresult* r, int row, int column) {
    return std::string(Pq().PQgetvalue(r, row, column),
                       static_cast<std::size_t>(Pq().PQgetlength(r, row, column)));
}

std::int64_t Int(const PGresult* r, int row, int column) {
    return std::atoll(Pq().PQgetvalue(r, row, column));
}

}  // namespace

bool LineStore::Impl::ReadView(const std::vector<Statement>& statements,
                               const std::function<void(std::size_t, const PGresult*, int)>& each,
                               std::string& why) {
    if (!Reopen(why)) {
        return false;
    }
    std::vector<Result> results(statements.size());
    bool ok = Begin("ISOLATION LEVEL REPEATABLE READ READ ONLY", why);
    for (std::size_t i = 0; ok && i < statements.size(); ++i) {
        ok = Run(statements[i].sql, statements[i].params, results[i], why);
    }
    ok = ok && Run("COMMIT", why);
    if (!ok) {
        const std::string detail = why;
        Abandon();
        why = "cannot read the line's database: " + detail;
        return false;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        for (int row = 0; row < Pq().PQntuples(results[i].get()); ++row) {
            each(i, results[i].get(), row);
        }
    }
    return true;
}

bool LineStore::Stations(const Period& today, std::vector<StationSeen>& stations,
                         std::string& why) {
    stations.clear();
    const std::string time = std::string("to_char(at AT TIME ZONE 'UTC', ") + kTimeFormat + ")";
    // Each station is the first one after the last: a walk through the
    // index that touches one entry per station.
    const std::string last =
        "WITH RECURSIVE s(station) AS (SELECT min(station) FROM loads UNION ALL "
        "SELECT (SELECT min(station) FROM loads WHERE station > s.station) FROM s "
        "WHERE s.station IS NOT NULL) "
        "SELECT station, " +
        time +
        " FROM (SELECT station, (SELECT max(started_at) FROM loads "
        "WHERE station = s.station) AS at FROM s WHERE station IS NOT NULL) named "
        "UNION ALL SELECT '', " +
        time +
        " FROM (SELECT max(started_at) AS at FROM loads WHERE "
        "station IS NULL) unnamed WHERE at IS NOT NULL";
    const std::string day = "SELECT coalesce(station, ''), count(*), count(*) FILTER (WHERE " +
                            FailedSql() + ")" + kInPeriod + " GROUP BY 1";
    std::map<std::string, StationSeen> seen;
    const bool ok = m->ReadView(
        {{last, {}}, {day, {today.since, today.until}}},
        [&](std::size_t which, const PGresult* r, int row) {
            StationSeen& s = seen[Text(r, row, 0)];
            s.station = Text(r, row, 0);
            if (which == 0) {
                s.lastSeen = Text(r, row, 1);
            } else {
                s.unitsToday = Int(r, row, 1);
                s.failedToday = Int(r, row, 2);
            }
        },
        why);
    if (!ok) {
        return false;
    }
    for (auto& [name, s] : seen) {
        stations.push_back(std::move(s));
    }
    SortStations(stations);
    return true;
}

bool LineStore::PortRates(const Period& period, std::vector<PortFailures>& ports,
                          std::string& why) {
    ports.clear();
    const std::string sql =
        "SELECT coalesce(station, ''), coalesce(port, ''), count(*) FILTER (WHERE outcome <> "
        "'under_way'), count(*) FILTER (WHERE " +
        FailedSql() + ")" + kInPeriod +
        " GROUP BY 1, 2 HAVING count(*) FILTER (WHERE outcome <> 'under_way') > 0";
    const bool ok = m->ReadView(
        {{sql, {period.since, period.until}}},
        [&](std::size_t, const PGresult* r, int row) {
            ports.push_back({Text(r, row, 0), Text(r, row, 1), Int(r, row, 2), Int(r, row, 3)});
        },
        why);
    RankPorts(ports);
    return ok;
}

bool LineStore::UnitsPerHour(const Period& period, std::vector<HourUnits>& hours,
                             std::string& why) {
    hours.clear();
    const std::string sql =
        "SELECT to_char(hour, 'YYYY-MM-DD\"T\"HH24'), units, failed FROM (SELECT "
        "date_trunc('hour', started_at AT TIME ZONE 'UTC') AS hour, count(*) AS units, "
        "count(*) FILTER (WHERE " +
        FailedSql() + ") AS failed" + kInPeriod + " GROUP BY 1) hours ORDER BY hour";
    return m->ReadView(
        {{sql, {period.since, period.until}}},
        [&](std::size_t, const PGresult* r, int row) {
            hours.push_back({Text(r, row, 0), Int(r, row, 1), Int(r, row, 2)});
        },
        why);
}

bool LineStore::FailureReasons(const Period& period, std::vector<ReasonCount>& reasons,
                               std::string& why) {
    reasons.clear();
    const std::string sql = std::string("SELECT outcome, coalesce(reason, ''), count(*)") +
                            kInPeriod + " AND " + FailedSql() + " GROUP BY 1, 2";
    const bool ok = m->ReadView(
        {{sql, {period.since, period.until}}},
        [&](std::size_t, const PGresult* r, int row) {
            reasons.push_back({Text(r, row, 0), Text(r, row, 1), Int(r, row, 2)});
        },
        why);
    SortReasons(reasons);
    return ok;
}

bool LineStore::Images(const Period& period, std::vector<ImageUnits>& images, std::string& why) {
    images.clear();
    // A digest of the period has a row in it, so its latest row up to the
    // period's end is in the period too: only the period's partitions are
    // looked in, never each day's of the whole record.
    const std::string sql =
        "SELECT sha, (SELECT coalesce(file_name, '') FROM loads WHERE file_sha256 = sha AND "
        "started_at >= $1::timestamptz AND started_at < $2::timestamptz ORDER BY started_at DESC "
        "LIMIT 1), units FROM (SELECT "
        "file_sha256 AS sha, count(*) AS units" +
        std::string(kInPeriod) +
        " AND outcome = 'loaded' AND file_sha256 IS NOT NULL GROUP BY 1) AS digests";
    const bool ok = m->ReadView(
        {{sql, {period.since, period.until}}},
        [&](std::size_t, const PGresult* r, int row) {
            images.push_back({Text(r, row, 0), Text(r, row, 1), Int(r, row, 2)});
        },
        why);
    SortImages(images);
    return ok;
}

}  // namespace tolvane::record

#endif
