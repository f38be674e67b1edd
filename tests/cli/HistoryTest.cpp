// --history as a process: its filters, its outputs and its errors, on
// records made in the test with the station's own store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Json.h"
#include "Output.h"
#include "Process.h"
#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/RecordRow.h"
#include "record/StoredText.h"
#include "support/ImageFiles.h"
#include "support/PgServer.h"

namespace tolvane::test {
namespace {

using record::RecordRow;

// Builds the smallest row the tests start from: run "run-1", one start time used for both start
// and end, outcome "loaded" and one try. Each test changes fields on the copy it gets back.
RecordRow Row(std::int64_t number, const std::string& startedAt) {
    RecordRow r;
    r.runId = "run-1";
    r.rowNumber = number;
    r.startedAt = startedAt;
    r.endedAt = startedAt;
    r.outcome = "loaded";
    r.tries = 1;
    return r;
}

// Each test gets its own temporary directory and record file. Make writes rows through the
// station's LocalStore, and Run starts the CLI on that file.
class History : public ::testing::Test {
  protected:
    // Rows are appended in the order given. An ASSERT here leaves only Make, not the test, so a
    // failed open or append shows as a failure followed by whatever the test checks next.
    void Make(const std::vector<RecordRow>& rows) {
        record::LocalStore store;
        std::string why;
        ASSERT_TRUE(store.Open(m_record, why)) << why;
        for (const RecordRow& r : rows) {
            ASSERT_TRUE(store.Append(r, why)) << why;
        }
    }
    // Every call is prefixed with --history --record m_record, so each run of one test reads the
    // same file. The extra arguments come last.
    RunResult Run(std::vector<std::string> more) const {
        std::vector<std::string> args = {"--history", "--record", m_record};
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(kCli, args);
    }

    // m_dir must stay declared before m_record: members are initialised in declaration order, and
    // m_record's initialiser calls m_dir.Path().
    TempDir m_dir;
    std::string m_record = m_dir.Path() + "/record.sqlite";
};

// Texts that begin with '=', '+', '-', '@' or a tab gain a leading apostrophe in the CSV. A field
// holding quotes and commas is quoted, with its quotes doubled. Ordinary texts such as COM1 and
// zoë stay as they are.
TEST_F(History, CsvShowsATextThatWouldStartAFormulaAsText) {
    RecordRow r = Row(1, "2026-12-13T09:41:07.250Z");
    r.adapter = "=HYPERLINK(\"http://x.example/?\"&A1,\"open\")";
    r.unitModel = "+R15";
    r.unitVersionText = "-1+2";
    r.fileName = "@SUM(A1).bin";
    r.reason = "\tcmd";
    r.port = "COM1";
    r.operatorName = "zoë";
    // unit_version is a number column, so -3 is printed bare even though it begins with '-'. Only
    // texts get the apostrophe.
    r.unitVersion = -3;
    // Reals are printed with three decimals: 1.5 appears as 1.500 in the seconds column.
    r.seconds = 1.5;
    Make({r});
    // The expected CSV ends each line with CRLF and leaves unset columns as empty fields.
    // exit_status shows 0, which the row was never given here.
    const RunResult csv = Run({"--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "run_id,row_number,started_at,ended_at,station,operator,program_version,port,device,"
              "adapter,adapter_serial,unit_model,unit_identity,unit_firmware,unit_version,"
              "unit_version_text,file_name,file_kind,file_sha256,file_version,outcome,exit_status,"
              "reason,failed_block,blocks_written,blocks_skipped,seconds,tries\r\n"
              "run-1,1,2026-12-13T09:41:07.250Z,2026-12-13T09:41:07.250Z,,zoë,,COM1,,"
              "\"'=HYPERLINK(\"\"http://x.example/?\"\"&A1,\"\"open\"\")\",,'+R15,,,-3,'-1+2,"
              "'@SUM(A1).bin,,,,loaded,0,'\tcmd,,,,1.500,1\r\n");
    // JSON keeps the texts as they are.
    const RunResult json = Run({"--json"});
    // JSON is checked by substrings. "unit_version":-3 followed by a comma shows the number is
    // written unquoted, and "+R15" keeps no apostrophe.
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"unit_model\":\"+R15\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"unit_version\":-3,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"operator\":\"zoë\""), std::string::npos) << json.out;
}

// The table writes control bytes as \xNN escapes: the bell in the station name as \x07, ESC as
// \x1b, CR LF in the reason as \x0d\x0a. Stored text therefore cannot act on the terminal. Values
// that are absent are shown as '-'.
TEST_F(History, TheTableEscapesControlBytesAndShowsWhatAnAuditNeeds) {
    RecordRow r = Row(1, "2026-12-13T09:41:07.250Z");
    r.station = "bench\a3";
    r.port = "COM1";
    r.unitModel = "R\x1b[2J";
    r.unitVersionText = "\xff\xff";
    r.outcome = "load_failed";
    r.reason = "no answer\r\nOK: loaded";
    r.failedBlock = 17;
    // The table shows only the first 12 hex digits of this digest in its SHA-256 column.
    r.fileSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    RecordRow cut = Row(2, "2026-12-13T09:42:00.000Z");
    cut.outcome = "interrupted";
    // With no end time and outcome "interrupted", the second line shows '-' in every column but
    // start, outcome and tries.
    cut.endedAt.reset();
    Make({r, cut});
    // No format option gives the table, whose last line counts the rows ("2 rows").
    const RunResult table = Run({});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(
        table.out,
        "STARTED (UTC)            STATION      PORT          UNIT BEFORE  FILE  OUTCOME         "
        "TRIES BLOCK  SHA-256      REASON\n"
        "2026-12-13T09:41:07.250Z bench\\x073   COM1          R\\x1b[2J -       -     "
        "load_failed     1     17     9f86d081884c no answer\\x0d\\x0aOK: loaded\n"
        "2026-12-13T09:42:00.000Z -            -             -    -       -     "
        "interrupted     1     -      -            -\n"
        "2 rows\n");
}

// Each bad filter must end the run with status 2, this exact line on stderr and nothing on stdout.
// It covers an impossible day, hour 24, a foreign date form, an empty range, an unknown outcome
// and a digest shorter than 8 digits.
TEST_F(History, AFilterThatNamesNothingIsRefusedWithTheReason) {
    Make({Row(1, "2026-12-13T09:41:07.250Z")});
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--since", "2026-02-30"}, "tolvane-cli: --since \"2026-02-30\": 2026-02 has no day 30\n"},
        {{"--until", "2026-12-13T24:00"},
         "tolvane-cli: --until \"2026-12-13T24:00\": there is no hour 24 (00 to 23)\n"},
        {{"--since", "13/12/2026"},
         "tolvane-cli: --since \"13/12/2026\": not a date (YYYY-MM-DD) nor a date and time "
         "(YYYY-MM-DDTHH:MM[:SS[.fff]], a blank for the T, optionally ending in Z, +HH:MM or "
         "-HH:MM; read in UTC when no zone is given)\n"},
        {{"--since", "2026-12-14", "--until", "2026-12-13"},
         "tolvane-cli: --since \"2026-12-14\" is not before --until \"2026-12-13\": no row can be "
         "in both\n"},
        {{"--outcome", "ok"},
         "tolvane-cli: --outcome \"ok\": not an outcome; one of loaded, already_current, "
         "identified, port_not_opened, unit_refused, file_refused, declined, load_failed, "
         "stopped, not_attempted, under_way, interrupted\n"},
        {{"--sha256", "9f86d0"},
         "tolvane-cli: --sha256 \"9f86d0\": not a digest: give the file's SHA-256 in 64 hex "
         "digits, or its first 8 or more (the table shows 12)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        // Running each case under --csv and under --stats shows the filter is refused the same way
        // whatever output was asked for.
        for (const char* format : {"--csv", "--stats"}) {
            std::vector<std::string> args = c.args;
            args.push_back(format);
            const RunResult r = Run(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        }
    }
}

// The two digests agree in their first 11 hex digits and differ at the 12th ('c' against 'd'). The
// 12-digit prefix the table shows must therefore pick out row 1 alone. The rows sit one
// millisecond either side of midnight UTC, to test the edges of the day filters.
TEST_F(History, TheTablesDigestAndDaysSelectTheRowsTheyShow) {
    RecordRow late = Row(1, "2026-12-13T23:59:59.999Z");
    late.fileSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    RecordRow next = Row(2, "2026-12-14T00:00:00.000Z");
    next.fileSha256 = "9f86d081884d7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    Make({late, next});
    const RunResult table = Run({});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    // Four lines: header, two rows and the "N rows" line.
    ASSERT_EQ(lines.size(), 4U) << table.out;
    // The digest as the table shows it, from its own column.
    const std::string shown = lines[1].substr(lines[0].find("SHA-256"), 12);
    ASSERT_EQ(shown, "9f86d081884c");

    const struct {
        std::vector<std::string> args;
        const char* rows;  // the row numbers, as --csv's second column
    } cases[] = {
        {{"--sha256", shown}, "1"},
        {{"--sha256", "9F86D081"}, "1 2"},
        {{"--until", "2026-12-13"}, "1"},
        {{"--since", "2026-12-13", "--until", "2026-12-13"}, "1"},
        {{"--since", "2026-12-14"}, "2"},
        {{"--since", "2026-12-14T05:45+05:45"}, "2"},
        {{"--since", "2026-12-14T05:44:59.999+05:45"}, "1 2"},
        {{"--until", "2026-12-14T00:00"}, "1"},
    };
    for (const auto& c : cases) {
        // Every case has at least two arguments, so c.args[1] exists.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = c.args;
        args.push_back("--csv");
        const RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string rows;
        const std::vector<std::string> csv = Lines(r.out);
        for (std::size_t i = 1; i < csv.size(); ++i) {
            const auto first = csv[i].find(',');
            rows += (rows.empty() ? "" : " ") +
                    csv[i].substr(first + 1, csv[i].find(',', first + 1) - first - 1);
        }
        EXPECT_EQ(rows, c.rows);
    }
}

// Rows in one transaction of SQLite, copies of the first row of the record
// a minute apart: a large record made in seconds.
void AddCopies(const std::string& path, int rows) {
    // Writes straight to the SQLite file, past the store. This only works after Make has created
    // the loads table and its first row.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string others;
    // All columns but the three the SQL computes are copied from the first row. Each name is
    // prefixed with ", ", so the same list fits after started_at both in the column list and in
    // the SELECT.
    for (const auto& c : record::kColumns) {
        const std::string name = c.name;
        if (name != "run_id" && name != "row_number" && name != "started_at") {
            others += ", " + name;
        }
    }
    // The recursive CTE yields i from 1 to rows. Copy i gets run_id 'bulk', row number i and a
    // start time i minutes after 2026-01-01, with %f giving seconds and milliseconds: i = 1 gives
    // 2026-01-01T00:01:00.000Z. The base SELECT 1 always yields one value, so rows of 0 or less
    // still adds one copy. An empty loads table adds none, because the cross join is then empty.
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) + ") INSERT INTO loads (run_id, row_number, started_at" + others +
        ") SELECT 'bulk', i, strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' minutes')" +
        others + " FROM n, (SELECT * FROM loads LIMIT 1)";
    // sqlite3_exec leaves the message in error on failure; sqlite3_free of a null pointer does
    // nothing.
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A 300-byte reason copied 3,000 times makes the file more than 64 pages of 4,096 bytes. The
// middle of the file then lies far from its first pages.
TEST_F(History, ADamagedRecordIsAnErrorNeverAShortAnswer) {
    RecordRow r = Row(1, "2026-12-13T09:41:07.250Z");
    r.reason = std::string(300, 'r');
    Make({r});
    AddCopies(m_record, 3000);
    {
        // Pages in the middle of the file overwritten.
        std::fstream f(m_record, std::ios::in | std::ios::out | std::ios::binary);
        // The size is taken by seeking to the end. Four pages of one repeated byte are then
        // written from the halfway point.
        f.seekp(0, std::ios::end);
        const auto size = static_cast<long>(f.tellp());
        ASSERT_GT(size, 64 * 4096);
        f.seekp(size / 2);
        const std::string junk(4 * 4096, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Whatever the output, a damaged file must give status 2 and a "cannot be read" message, and
    // never the closing " rows" line. When table, CSV or JSON rows were already printed, stderr
    // must also say they are not the whole answer. That check is skipped for --stats.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--csv"}, {"--json"}, {"--stats"}}) {
        SCOPED_TRACE(args.empty() ? "table" : args[0]);
        const RunResult h = Run(args);
        EXPECT_EQ(h.status, 2);
        EXPECT_EQ(h.err.rfind("tolvane-cli: the record cannot be read: ", 0), 0U) << h.err;
        EXPECT_EQ(h.out.find(" rows\n"), std::string::npos);
        if (!h.out.empty() && args != std::vector<std::string>{"--stats"}) {
            EXPECT_NE(h.err.find("tolvane-cli: the rows above are not the whole answer"),
                      std::string::npos)
                << h.err;
        }
    }
}

// The peak memory of a process while it runs (VmHWM), read until it ends.
long PeakKiB(const Process& p) {
    // Polls /proc/<pid>/status every 5 ms and keeps the largest VmHWM, the process's own
    // high-water mark in kB. std::stol skips the blanks after the colon and stops at " kB". The
    // loop ends once the file no longer holds a VmHWM line.
    long peak = 0;
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(p.Pid()) + "/status");
        std::string line;
        bool found = false;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                peak = std::max(peak, std::stol(line.substr(6)));
                found = true;
            }
        }
        if (!found) {  // gone, or a zombie that holds no memory
            return peak;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Fewer rows under AddressSanitizer keep the test's run time bounded.
constexpr int kManyRows = 50000;  // a sanitizer's build is slower
#else
constexpr int kManyRows = 200000;  // the bench reads a million
#endif

// Each format runs twice: once limited to the first 1,001 rows, once over every row. The peak for
// all rows may exceed the limited run's peak by under 16 MiB. At a kilobyte a row, holding 50,000
// rows would already be about 50 MB.
TEST_F(History, ManyRowsAreStreamedInLittleMemory) {
    RecordRow r = Row(1, "2025-12-31T00:00:00.000Z");
    r.adapter = "0403:6001 FTDI FT232R";
    r.fileSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    r.reason = std::string(120, 'r');
    Make({r});
    AddCopies(m_record, kManyRows);  // a minute apart from 2026-01-01T00:01
    // Freed memory is given back at once under a sanitizer too.
    const char* asan = std::getenv("ASAN_OPTIONS");
    Process::Options options;
    options.setEnv = {
        {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                             ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
    // The peak of all the rows against that of the first thousand: holding
    // the rows would add a kilobyte and more a row.
    constexpr long kMarginKiB = 16 * 1024;
    for (const char* format : {"--csv", "--json"}) {
        SCOPED_TRACE(format);
        // CSV adds one header line; JSON has none.
        const std::size_t head = std::string(format) == "--csv" ? 1 : 0;
        long peaks[2] = {};
        std::size_t lines[2] = {};
        for (int all = 0; all < 2; ++all) {
            std::vector<std::string> args = {"--history", "--record", m_record, format};
            if (all == 0) {
                // The copies start at minute 1, and 16:41 is minute 1,001. A --until with a time
                // excludes its bound, so copies 1 to 1,000 are read, plus the 2025 row.
                args.insert(args.end(), {"--until", "2026-01-01T16:41"});
            }
            Process p(kCli, args, options);
            ASSERT_TRUE(p.Started());
            // PeakKiB returns only when the process has exited. Wait then collects it, allowing up
            // to 300,000 ms.
            peaks[all] = PeakKiB(p);
            ASSERT_TRUE(p.Wait(300000));
            EXPECT_EQ(p.ExitStatus(), 0) << p.Err();
            // Every output line, the header included, ends in '\n', so counting newlines counts
            // lines.
            lines[all] = static_cast<std::size_t>(std::count(p.Out().begin(), p.Out().end(), '\n'));
        }
        EXPECT_EQ(lines[0], 1000 + head + 1);  // the first row, of 2025, and 1,000 copies
        EXPECT_EQ(lines[1], kManyRows + head + 1);
        // A zero peak would mean /proc was never read, which would make the comparison below
        // meaningless.
        EXPECT_GT(peaks[0], 0);
        EXPECT_LT(peaks[1], peaks[0] + kMarginKiB) << "KiB at most, 1,000 rows: " << peaks[0];
    }
}

// The CLI reads a PostgreSQL line database through the same --record option when given a URI. The
// database holds two rows, one on each side of the --until day.
TEST(HistoryOfALine, ReadsTheLinesDatabaseAndNeverShowsItsPassword) {
    PgServer server;
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    {
        record::LineStore line;
        ASSERT_TRUE(line.Connect(server.Uri(), 5, 5000, why)) << why;
        std::vector<record::LineStore::Refusal> refused;
        RecordRow r = Row(1, "2026-12-13T09:41:07.250Z");
        r.unitModel = "R\x1b[2J";
        // Rows the database turns down are listed in refused, and here there must be none.
        ASSERT_TRUE(line.Insert({r, Row(2, "2026-12-14T00:00:00.000Z")}, refused, why)) << why;
        ASSERT_TRUE(refused.empty());
    }
    const RunResult ok =
        RunProgram(kCli, {"--history", "--csv", "--until", "2026-12-13", "--record", server.Uri()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The header line plus row 1: the 2026-12-14 row falls after the whole --until day.
    EXPECT_EQ(Lines(ok.out).size(), 2U) << ok.out;
    const RunResult table = RunProgram(kCli, {"--history", "--record", server.Uri()});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("R\\x1b[2J"), std::string::npos) << table.out;
    // The ESC byte is shown only in escaped form: no raw 0x1b reaches stdout.
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;

    // Two failures: a wrong password for a user that exists, reported as a read error with the
    // server's reason, and an address that cannot be parsed (an unclosed '['), reported as
    // unreachable. Earlier stderr lines may hold other messages, so only the last line's start and
    // reason are checked. The password in the URI must appear nowhere on stderr, and stdout stays
    // empty.
    const struct {
        std::string uri;
        const char* start;
        const char* reason;
    } cases[] = {
        {server.Uri("tolvane", "N0t-the-s3cret"),
         "tolvane-cli: the record cannot be read: ", "password authentication failed"},
        {"postgresql://tolvane:N0t-the-s3cret@[::1/tolvane",
         "tolvane-cli: the line's database cannot be reached by that address: ",
         "the line's database URI cannot be read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        for (const char* format : {"--json", "--stats"}) {
            const RunResult r = RunProgram(kCli, {"--history", format, "--record", c.uri});
            EXPECT_EQ(r.status, 2);
            // After the advice to keep the password in a file.
            const std::vector<std::string> err = Lines(r.err);
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err.back().rfind(c.start, 0), 0U) << r.err;
            EXPECT_NE(err.back().find(c.reason), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("N0t-the-s3cret"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

// Retention of a line's days: whole partitions of the days before DAY are
// dropped, or detached to be archived; the other days' rows, today's and the
// default partition's stay, and a DAY after today is refused.
TEST(LineRetention, OldDaysAreDroppedOrDetachedAndTheOtherRowsStay) {
    PgServer server;
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    // Asks the server for its own UTC date plus k days in the given format, so the test follows
    // the database's clock. It uses EXPECT rather than ASSERT because the lambda must return a
    // value.
    const auto day = [&](int k, const char* format) {
        std::string value;
        EXPECT_TRUE(server.Admin("tolvane",
                                 "SELECT to_char((now() AT TIME ZONE 'UTC')::date + " +
                                     std::to_string(k) + ", '" + format + "')",
                                 why, &value))
            << why;
        return value;
    };
    {
        record::LineStore line;
        ASSERT_TRUE(line.Connect(server.Uri(), 5, 5000, why)) << why;
        // The partitions of the three days before today, as the stations
        // made them on those days.
        for (int k = -3; k <= -1; ++k) {
            // Partition k covers UTC midnight of day k up to the next midnight. It is created as
            // the tolvane role and named loads_p followed by the date in YYYYMMDD form.
            const std::string d = "((now() AT TIME ZONE 'UTC')::date + " + std::to_string(k) + ")";
            ASSERT_TRUE(server.Admin("tolvane",
                                     "SET ROLE tolvane; CREATE TABLE loads_p" + day(k, "YYYYMMDD") +
                                         " PARTITION OF loads FOR VALUES FROM (" + d +
                                         "::timestamp AT TIME ZONE 'UTC') TO ((" + d +
                                         " + 1)::timestamp AT TIME ZONE 'UTC')",
                                     why))
                << why;
        }
        std::vector<RecordRow> rows;
        for (int k = -3; k <= 0; ++k) {
            // Row numbers are k + 4: day -3 gives row 1, day -2 row 2, day -1 row 3 and today row
            // 4.
            rows.push_back(Row(k + 4, day(k, "YYYY-MM-DD") + "T09:00:00.000Z"));
        }
        rows.push_back(Row(5, "1999-01-01T00:00:00.000Z"));  // the default partition's
        std::vector<record::LineStore::Refusal> refused;
        ASSERT_TRUE(line.Insert(rows, refused, why)) << why;
        ASSERT_TRUE(refused.empty());
    }
    // Lists the row numbers the CLI still shows, sorted, parsing each JSON line and skipping any
    // that does not parse.
    const auto left = [&] {
        std::vector<double> numbers;
        const RunResult r = RunProgram(kCli, {"--history", "--json", "--record", server.Uri()});
        for (const std::string& line : Lines(r.out)) {
            std::string error;
            if (const auto row = ParseJson(line, error)) {
                numbers.push_back((*row)["row_number"].number);
            }
        }
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };

    // Dropping before day -1 removes the partitions of days -3 and -2 and prints one line for
    // each. Row 3, in day -1's partition, stays.
    const RunResult drop =
        RunProgram(kCli, {"--record", server.Uri(), "--drop-before", day(-1, "YYYY-MM-DD")});
    EXPECT_EQ(drop.status, 0) << drop.err;
    EXPECT_EQ(drop.out, "dropped loads_p" + day(-3, "YYYYMMDD") + "\ndropped loads_p" +
                            day(-2, "YYYYMMDD") + "\n");
    EXPECT_EQ(left(), (std::vector<double>{3, 4, 5}));

    // Detaching before today takes day -1's partition out of loads, so row 3 leaves the history.
    // Its table remains and is queried directly below.
    const RunResult detach =
        RunProgram(kCli, {"--record", server.Uri(), "--detach-before", day(0, "YYYY-MM-DD")});
    EXPECT_EQ(detach.status, 0) << detach.err;
    EXPECT_EQ(detach.out, "detached loads_p" + day(-1, "YYYYMMDD") + "\n");
    EXPECT_EQ(left(), (std::vector<double>{4, 5}));
    std::string archived;
    ASSERT_TRUE(server.Admin("tolvane", "SELECT row_number FROM loads_p" + day(-1, "YYYYMMDD"), why,
                             &archived))
        << why;
    EXPECT_EQ(archived, "3") << "a detached day is a table of its own, rows and all";

    // A day after today and an impossible date are refused with status 2, empty stdout and a last
    // stderr line that begins "no partition dropped".
    const struct {
        std::string day;
        const char* reason;
    } refusals[] = {
        {day(1, "YYYY-MM-DD"), "later than today"},
        {"2026-02-30", "2026-02-30"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.day);
        const RunResult r = RunProgram(kCli, {"--record", server.Uri(), "--drop-before", c.day});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // After the advice to keep the password in a file.
        const std::vector<std::string> err = Lines(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back().rfind("tolvane-cli: no partition dropped: ", 0), 0U) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // Once no partition before today is left, --drop-before today succeeds, prints nothing and
    // leaves rows 4 and 5.
    const RunResult none =
        RunProgram(kCli, {"--record", server.Uri(), "--drop-before", day(0, "YYYY-MM-DD")});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(left(), (std::vector<double>{4, 5}));
}

// A row with a value of its own in every column: texts with bytes that are
// not UTF-8 and characters that are, numbers that no other column has.
RecordRow EveryColumnSet() {
    // Each column's value comes from its 1-based position n. A text is the column's name, then
    // bytes valid as UTF-8, a lone 0xff byte, a comma and quotes. A time has 10 + n seconds, an
    // integer is 1000 + n and a real is n.125. With the CSV header's 28 columns, the seconds run
    // from 11 to 38.
    RecordRow r;
    int n = 0;
    for (const record::Column& c : record::kColumns) {
        ++n;
        std::string value;
        switch (c.kind) {
            case record::ColumnKind::Text:
                value = std::string(c.name) + " \xc3\xa9\xff, \"q\"";
                break;
            case record::ColumnKind::Time:
                value = "2026-12-13T09:41:" + std::to_string(10 + n) + ".250Z";
                break;
            case record::ColumnKind::Integer:
                value = std::to_string(1000 + n);
                break;
            case record::ColumnKind::Real:
                value = std::to_string(n) + ".125";
                break;
        }
        // SetCell reports whether the value could be put in the cell; each one here must succeed.
        EXPECT_TRUE(record::SetCell(r, c, value)) << c.name;
    }
    // The loop gave outcome a text built from its name, which is replaced here by one of the known
    // outcomes.
    r.outcome = "load_failed";
    return r;
}

// The fields of one line of CSV (RFC 4180: quoted fields, quotes doubled).
std::vector<std::string> CsvFields(const std::string& line) {
    // Starts with one empty field, so an empty line yields one empty field. Inside quotes a
    // doubled quote gives one quote; any other quote opens or closes quoting. A comma outside
    // quotes starts a new field, and every CR is dropped. For example a,"b""c" gives a and b"c.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// Every column of kColumns goes into each store and comes back, from the
// store and from --history's CSV and JSON, as it went in (texts in their
// stored form, whose bytes are the unit's own).
TEST(RecordColumns, EveryColumnRoundTripsThroughBothStoresAndEveryOutput) {
    // One row, with every column set, is written to both a SQLite file and the PostgreSQL line. It
    // is then read back through each store's History and through the CLI's CSV and JSON.
    const RecordRow row = EveryColumnSet();
    TempDir dir;
    const std::string file = dir.Path() + "/record.sqlite";
    PgServer server;
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    {
        record::LocalStore local;
        ASSERT_TRUE(local.Open(file, why)) << why;
        ASSERT_TRUE(local.Append(row, why)) << why;
        record::LineStore line;
        ASSERT_TRUE(line.Connect(server.Uri(), 5, 5000, why)) << why;
        std::vector<record::LineStore::Refusal> refused;
        ASSERT_TRUE(line.Insert({row}, refused, why)) << why;
        ASSERT_TRUE(refused.empty());
    }
    // What each column must read as: a text in its stored form, which gives
    // the original bytes back.
    auto expected = [&](const record::Column& c) {
        // For a text, the stored form must give back the row's original bytes through
        // OriginalBytes. That stored form is what every reader and output is compared with.
        std::string text = *record::CellText(row, c);
        if (c.kind == record::ColumnKind::Text) {
            const std::string stored = record::StoredText(text);
            EXPECT_EQ(record::OriginalBytes(stored), text) << c.name;
            return stored;
        }
        return text;
    };

    for (const std::string& target : {file, server.Uri()}) {
        SCOPED_TRACE(target);
        std::vector<RecordRow> back;
        // Collects each row that History hands over, returning true every time.
        const auto keep = [&](const RecordRow& r) {
            back.push_back(r);
            return true;
        };
        if (target == file) {
            record::LocalStore local;
            ASSERT_TRUE(local.OpenForReading(file, why)) << why;
            ASSERT_TRUE(local.History({}, keep, why)) << why;
        } else {
            record::LineStore line;
            ASSERT_TRUE(line.Connect(target, 5, 5000, why)) << why;
            ASSERT_TRUE(line.History({}, keep, why)) << why;
        }
        ASSERT_EQ(back.size(), 1U);

        const RunResult csv = RunProgram(kCli, {"--history", "--csv", "--record", target});
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::vector<std::string> lines = Lines(csv.out);
        ASSERT_EQ(lines.size(), 2U) << csv.out;
        const std::vector<std::string> header = CsvFields(lines[0]);
        const std::vector<std::string> cells = CsvFields(lines[1]);

        const RunResult json = RunProgram(kCli, {"--history", "--json", "--record", target});
        ASSERT_EQ(json.status, 0) << json.err;
        ASSERT_EQ(Lines(json.out).size(), 1U) << json.out;
        const std::optional<Json> object = ParseJsonUtf8(Lines(json.out)[0], why);
        ASSERT_TRUE(object) << why << ": " << json.out;

        // CSV header and row must both have exactly kColumns's count of fields, so field i can be
        // checked against column i.
        ASSERT_EQ(header.size(), std::size(record::kColumns));
        ASSERT_EQ(cells.size(), std::size(record::kColumns));
        for (std::size_t i = 0; i < std::size(record::kColumns); ++i) {
            const record::Column& c = record::kColumns[i];
            SCOPED_TRACE(c.name);
            const std::string want = expected(c);
            EXPECT_EQ(record::CellText(back[0], c), want);
            EXPECT_EQ(header[i], c.name);
            EXPECT_EQ(cells[i], want);
            const Json& member = (*object)[c.name];
            // Integer and real columns must come out as JSON numbers equal to the expected text
            // read as a double. Times and texts must be JSON strings equal to that text.
            if (c.kind == record::ColumnKind::Integer || c.kind == record::ColumnKind::Real) {
                ASSERT_EQ(member.kind, Json::Kind::Number);
                EXPECT_DOUBLE_EQ(member.number, std::stod(want));
            } else {
                ASSERT_EQ(member.kind, Json::Kind::String);
                EXPECT_EQ(member.text, want);
            }
        }
    }
}

}  // namespace
}  // namespace tolvane::test
