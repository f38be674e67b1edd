/*
 * Exercises LocalStore, the SQLite record of loads, through its own calls and through RawDb, a
 * separate connection that inspects what actually lands in the file. Rows are built by Bare or
 * Full and written either by Append or by Begin followed by Complete. They are read back by
 * History, Stats and Unsent, while MarkSent, SetAside, SendAgain and the count calls track which
 * rows still wait for a line's database. Other tests cover upgrades of older schemas and refusal
 * of foreign or newer files. They also cover concurrent writers in several processes and threads,
 * file permissions, damage to the file, and a file removed or replaced under an open store.
 * Arbitrary bytes must round-trip exactly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "record/LocalStore.h"
#include "record/RecordRow.h"
#include "record/StoredText.h"
#include "support/ImageFiles.h"

namespace tolvane::record {
namespace {

// Our PRAGMA application_id, written out again.
constexpr int kOurApplicationId = 0x544F4C56;

// A connection of the test's own, beside the store's.
class RawDb {
  public:
    // sqlite3_open creates the file when it is missing. This lets the refusal cases make foreign
    // SQLite files from plain SQL.
    explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &m_db); }
    ~RawDb() { sqlite3_close(m_db); }
    // Each RawDb owns its handle and closes it once in the destructor, so copies would close it
    // twice.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs one or more SQL statements. A failure becomes a non-fatal gtest failure naming the SQL,
    // and false is returned so the test can go on.
    bool Exec(const std::string& sql) {
        char* error = nullptr;
        const bool ok = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
        if (!ok) {
            ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
        }
        // sqlite3_free accepts null, so this is also correct when no error text was allocated.
        sqlite3_free(error);
        return ok;
    }
    // The first column of every row, as text ("NULL" for NULL).
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* st = nullptr;
        // Only the first statement of the SQL is prepared because the tail pointer is ignored, so
        // each call takes a single query.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
            return values;
        }
        // The loop ends at SQLITE_DONE or at any error alike. An error part way through gives back
        // the rows read so far.
        while (sqlite3_step(st) == SQLITE_ROW) {
            // SQLite converts integers and reals to text here, so 3000000000 and 38.125 compare as
            // strings. A NULL comes back as a null pointer.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            values.emplace_back(text != nullptr ? text : "NULL");
        }
        sqlite3_finalize(st);
        return values;
    }
    // A missing row gives "(no row)", so it fails a comparison visibly instead of matching an
    // empty expected value.
    std::string One(const std::string& sql) {
        const auto values = Column(sql);
        return values.empty() ? "(no row)" : values.front();
    }

  private:
    sqlite3* m_db = nullptr;
};

// Whole file as raw bytes. A file that cannot be opened gives an empty string, which is why the
// refusal test asserts its snapshot is not empty.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every field by name, for a comparison that shows which one differs.
std::string Describe(const RecordRow& r) {
    std::ostringstream out;
    auto put = [&](const char* name, const auto& value) {
        out << name << '=';
        // The requires-expression picks the optional branch at compile time for fields that have
        // has_value(). Plain fields such as run_id take the else branch.
        if constexpr (requires { value.has_value(); }) {
            if (value.has_value()) {
                out << '[' << *value << ']';
            } else {
                out << "NULL";
            }
        } else {
            out << '[' << value << ']';
        }
        out << '\n';
    };
    put("run_id", r.runId);
    put("row_number", r.rowNumber);
    put("started_at", r.startedAt);
    put("ended_at", r.endedAt);
    put("station", r.station);
    put("operator", r.operatorName);
    put("program_version", r.programVersion);
    put("port", r.port);
    put("device", r.device);
    put("adapter", r.adapter);
    put("adapter_serial", r.adapterSerial);
    put("unit_model", r.unitModel);
    put("unit_identity", r.unitIdentity);
    put("unit_firmware", r.unitFirmware);
    put("unit_version", r.unitVersion);
    put("unit_version_text", r.unitVersionText);
    put("file_name", r.fileName);
    put("file_kind", r.fileKind);
    put("file_sha256", r.fileSha256);
    put("file_version", r.fileVersion);
    put("outcome", r.outcome);
    put("exit_status", r.exitStatus);
    put("reason", r.reason);
    put("failed_block", r.failedBlock);
    put("blocks_written", r.blocksWritten);
    put("blocks_skipped", r.blocksSkipped);
    put("seconds", r.seconds);
    put("tries", r.tries);
    return out.str();
}

// Each row becomes "run/row"; for example, run h row 6 gives "h/6". This keeps order comparisons
// short.
std::vector<std::string> Keys(const std::vector<RecordRow>& rows) {
    std::vector<std::string> keys;
    for (const RecordRow& r : rows) {
        keys.push_back(r.runId + "/" + std::to_string(r.rowNumber));
    }
    return keys;
}

// The type of a column of `kind` in SQLite, written out again.
const char* SqliteType(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Integer:
            return "INTEGER";
        case ColumnKind::Real:
            return "REAL";
        case ColumnKind::Text:
        case ColumnKind::Time:
            break;
    }
    return "TEXT";
}

// Every row History gives; a failure of the test when it says it failed.
std::vector<RecordRow> HistoryOf(LocalStore& store, const HistoryFilter& filter = {}) {
    std::vector<RecordRow> rows;
    std::string why;
    EXPECT_TRUE(store.History(
        filter,
        [&](const RecordRow& r) {
            rows.push_back(r);
            return true;
        },
        why))
        << why;
    return rows;
}

// Unsent fills rows with at most limit rows. Its reason is printed only when it reports failure.
std::vector<RecordRow> UnsentOf(LocalStore& store, std::size_t limit) {
    std::vector<RecordRow> rows;
    std::string why;
    EXPECT_TRUE(store.Unsent(limit, rows, why)) << why;
    return rows;
}

HistoryStats StatsOf(LocalStore& store, const HistoryFilter& filter) {
    HistoryStats stats;
    std::string why;
    EXPECT_TRUE(store.Stats(filter, stats, why)) << why;
    return stats;
}

// Only the key fields are set, so marking a row depends on run id and row number alone.
bool MarkSent(LocalStore& store, const std::string& run, std::int64_t n, std::string& why) {
    RecordRow r;
    r.runId = run;
    r.rowNumber = n;
    return store.MarkSent({r}, why);
}

// Only what may not be NULL; everything else unknown.
RecordRow Bare(const std::string& run, std::int64_t n, const std::string& startedAt = "",
               const std::string& outcome = "loaded") {
    RecordRow r;
    r.runId = run;
    r.rowNumber = n;
    // An empty startedAt falls back to one fixed instant, so callers pass "" when the time does
    // not matter.
    r.startedAt = startedAt.empty() ? "2026-12-13T09:41:07.250Z" : startedAt;
    r.outcome = outcome;
    return r;
}

// Every field known, each with a value of its own.
RecordRow Full(const std::string& run, std::int64_t n, const std::string& outcome) {
    // Starts from Bare, so the required fields match Bare's, then gives every optional field a
    // distinct value. fileVersion, like unitIdentity, exceeds 32 bits to prove the column holds
    // 64-bit integers.
    RecordRow r = Bare(run, n, "2026-12-13T09:41:07.250Z", outcome);
    r.endedAt = "2026-12-13T09:41:46.001Z";
    r.station = "bench-3";
    r.operatorName = "ada";
    r.programVersion = "tolvane-cli 1.5.0";
    r.port = "COM1";
    r.device = "/dev/ttyUSB0";
    r.adapter = "0403:6001 FTDI FT232R";
    r.adapterSerial = "A10K3XQ";
    r.unitModel = "R15";
    r.unitIdentity = 3000000000;  // beyond 32 bits
    r.unitFirmware = 7;
    r.unitVersion = 106;
    r.unitVersionText = "1.06";
    r.fileName = "BRNR15M0106.BIN";
    r.fileKind = "program";
    r.fileSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    r.fileVersion = 5000000000;
    r.exitStatus = 4;
    r.reason = "the unit did not answer block 17";
    r.failedBlock = 17;
    r.blocksWritten = 2560;
    r.blocksSkipped = 12;
    r.seconds = 38.125;
    r.tries = 2;
    return r;
}

// Writes 21 rows and reads them back: one row of explicit zeros plus a Full and a Bare row for
// each of the ten outcomes. It compares the rows field by field, then checks the type SQLite
// reports for each stored value.
TEST(RecordStore, KeepsEveryFieldOfEveryOutcomeWithNullForWhatIsUnknown) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    // Known zeros and an empty reason are values, not unknowns.
    RecordRow zeros = Bare("run-z", 1, "", "already_current");
    zeros.reason = "";
    zeros.blocksSkipped = 0;
    zeros.seconds = 0.0;
    zeros.unitIdentity = 0;
    zeros.exitStatus = 0;
    std::vector<RecordRow> rows = {zeros};
    const char* outcomes[] = {"not_attempted",   "loaded",       "already_current", "identified",
                              "port_not_opened", "unit_refused", "file_refused",    "declined",
                              "load_failed",     "stopped"};
    // Row numbers run from 1 to 20 within run-a, odd for Full rows and even for Bare ones. The raw
    // checks below rely on this: row 1 is Full with not_attempted, and row 2 is Bare.
    std::int64_t n = 0;
    for (const char* outcome : outcomes) {
        rows.push_back(Full("run-a", ++n, outcome));
        rows.push_back(Bare("run-a", ++n, "", outcome));
    }
    {
        LocalStore store;
        std::string why;
        ASSERT_TRUE(store.Open(path, why)) << why;
        for (const RecordRow& r : rows) {
            ASSERT_TRUE(store.Append(r, why)) << why;
        }
    }
    LocalStore reader;
    std::string why;
    ASSERT_TRUE(reader.OpenForReading(path, why)) << why;
    const std::vector<RecordRow> back = HistoryOf(reader);
    ASSERT_EQ(back.size(), rows.size());
    // Rows are compared by key, not by position, because every row here has the same start time
    // and History orders by time.
    std::map<std::string, std::string> byKey;
    for (const RecordRow& r : back) {
        byKey[r.runId + "/" + std::to_string(r.rowNumber)] = Describe(r);
    }
    for (const RecordRow& r : rows) {
        EXPECT_EQ(byKey[r.runId + "/" + std::to_string(r.rowNumber)], Describe(r));
    }

    // Each value in the column of its name, as a line's database or an
    // auditor's query reads it.
    RawDb raw(path);
    struct Cell {
        const char* column;
        const char* type;  // typeof() in SQLite
        const char* text;
    };
    // Expected typeof and text for each column of row 1, the Full row with outcome not_attempted.
    const Cell full[] = {
        {"run_id", "text", "run-a"},
        {"row_number", "integer", "1"},
        {"started_at", "text", "2026-12-13T09:41:07.250Z"},
        {"ended_at", "text", "2026-12-13T09:41:46.001Z"},
        {"station", "text", "bench-3"},
        {"operator", "text", "ada"},
        {"program_version", "text", "tolvane-cli 1.5.0"},
        {"port", "text", "COM1"},
        {"device", "text", "/dev/ttyUSB0"},
        {"adapter", "text", "0403:6001 FTDI FT232R"},
        {"adapter_serial", "text", "A10K3XQ"},
        {"unit_model", "text", "R15"},
        {"unit_identity", "integer", "3000000000"},
        {"unit_firmware", "integer", "7"},
        {"unit_version", "integer", "106"},
        {"unit_version_text", "text", "1.06"},
        {"file_name", "text", "BRNR15M0106.BIN"},
        {"file_kind", "text", "program"},
        {"file_sha256", "text", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
        {"file_version", "integer", "5000000000"},
        {"outcome", "text", "not_attempted"},
        {"exit_status", "integer", "4"},
        {"reason", "text", "the unit did not answer block 17"},
        {"failed_block", "integer", "17"},
        {"blocks_written", "integer", "2560"},
        {"blocks_skipped", "integer", "12"},
        {"seconds", "real", "38.125"},
        {"tries", "integer", "2"},
    };
    // Fails if the table above and kColumns differ in size, so a column added to the store cannot
    // go unchecked here.
    ASSERT_EQ(std::size(full), std::size(kColumns));
    for (const Cell& c : full) {
        const std::string where = " FROM loads WHERE run_id = 'run-a' AND row_number = 1";
        EXPECT_EQ(raw.One(std::string("SELECT typeof(") + c.column + ")" + where), c.type)
            << c.column;
        EXPECT_EQ(raw.One(std::string("SELECT ") + c.column + where), c.text) << c.column;
    }
    // The bare row: NULL in every column that may be NULL.
    for (const Column& c : kColumns) {
        // required comes from kColumns itself, so the check follows the schema and needs no list
        // of its own.
        const bool required = c.required;
        EXPECT_EQ(raw.One(std::string("SELECT typeof(") + c.name +
                          ") FROM loads WHERE run_id = 'run-a' AND row_number = 2") == "null",
                  !required)
            << c.name;
    }
    // The zeros row proves that an empty reason, 0.0 seconds and 0 skipped blocks are stored as
    // values with their own types, not as NULL.
    EXPECT_EQ(raw.One("SELECT typeof(reason) || typeof(seconds) || typeof(blocks_skipped) FROM "
                      "loads WHERE run_id = 'run-z'"),
              "textrealinteger");
}

// A second store on the same file appends after the first store's rows. A key already taken is
// refused with a reason naming the run and the row.
TEST(RecordStore, ASecondOpenAppendsToTheSameFileAndAKeyIsTakenOnce) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    std::string why;
    {
        LocalStore first;
        ASSERT_TRUE(first.Open(path, why)) << why;
        ASSERT_TRUE(first.Append(Bare("run-1", 1), why)) << why;
        ASSERT_TRUE(first.Append(Bare("run-1", 2), why)) << why;
    }
    LocalStore second;
    ASSERT_TRUE(second.Open(path, why)) << why;
    ASSERT_TRUE(second.Append(Bare("run-2", 1), why)) << why;
    // Same run and row but a different time: still refused, because the key is run id and row
    // number alone. History below shows the earlier row untouched.
    EXPECT_FALSE(second.Append(Bare("run-1", 2, "2027-01-01T00:00:00.000Z"), why));
    EXPECT_EQ(why, "the record file " + path + " already holds row 2 of run run-1");
    EXPECT_EQ(Keys(HistoryOf(second)), (std::vector<std::string>{"run-1/1", "run-1/2", "run-2/1"}));

    RawDb raw(path);
    // The store leaves its file in write-ahead-log mode at schema version 3, carrying the
    // application id that the refusal test uses to tell its files from others.
    EXPECT_EQ(raw.One("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.One("PRAGMA user_version"), "3");
    EXPECT_EQ(raw.One("PRAGMA application_id"), std::to_string(kOurApplicationId));
    std::vector<std::string> columns;
    for (const Column& c : kColumns) {
        columns.emplace_back(c.name);
    }
    // Ordered by cid, the file's columns must match kColumns exactly, name by name.
    EXPECT_EQ(raw.Column("SELECT name FROM pragma_table_info('loads') ORDER BY cid"), columns);
}

// Two processes and two threads of a third write the one file at once: every
// row is there, each writer's in its order. The processes end without
// closing anything: what Append said was written is in the file.
TEST(RecordStore, ProcessesAndThreadsAppendingAtOnceLoseNothing) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    constexpr int kRows = 40;
    {
        LocalStore made;
        std::string why;
        ASSERT_TRUE(made.Open(path, why)) << why;
    }
    // The pipe serves as a start gate. Each writer blocks reading one byte, and the four bytes
    // written below release all four writers at about the same moment.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Each writer opens its own LocalStore only after passing the gate, then appends rows 1 to
    // kRows of its run. It stops at the first failure and reports it.
    auto write = [&](const std::string& run) {
        char start = 0;
        if (read(go[0], &start, 1) != 1) {
            return false;
        }
        LocalStore store;
        std::string why;
        bool ok = store.Open(path, why);
        for (int n = 1; ok && n <= kRows; ++n) {
            ok = store.Append(Bare(run, n), why);
        }
        if (!ok) {
            ADD_FAILURE() << run << ": " << why;
        }
        return ok;
    };
    std::vector<pid_t> children;
    for (const char* run : {"process-a", "process-b"}) {
        // The children are forked before any thread exists, so each child is a single-threaded
        // copy. _exit then ends it without running destructors or closing the store.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            _exit(write(run) ? 0 : 1);
        }
        children.push_back(pid);
    }
    bool threadsOk[2] = {false, false};
    std::thread t1([&] { threadsOk[0] = write("thread-a"); });
    std::thread t2([&] { threadsOk[1] = write("thread-b"); });
    // One byte per writer opens the gate. A writer that gets no byte returns false and fails the
    // test.
    ASSERT_EQ(::write(go[1], "gogo", 4), 4);
    t1.join();
    t2.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The pipe is closed only after every writer has passed the gate and finished.
    close(go[0]);
    close(go[1]);
    EXPECT_TRUE(threadsOk[0] && threadsOk[1]);

    LocalStore reader;
    std::string why;
    ASSERT_TRUE(reader.Open(path, why)) << why;
    // Nothing was marked, so Unsent gives every row: 4 writers times 40 rows, 160 in all, well
    // under the limit.
    const std::vector<RecordRow> rows = UnsentOf(reader, 1000);
    EXPECT_EQ(rows.size(), 4u * kRows);
    std::map<std::string, std::vector<std::int64_t>> byRun;
    for (const RecordRow& r : rows) {
        byRun[r.runId].push_back(r.rowNumber);
    }
    // Rows of different runs may interleave, but within each run the rows must come as 1, 2, ...,
    // 40, the order that writer appended them.
    std::vector<std::int64_t> inOrder(kRows);
    for (int n = 0; n < kRows; ++n) {
        inOrder[static_cast<std::size_t>(n)] = n + 1;
    }
    for (const char* run : {"process-a", "process-b", "thread-a", "thread-b"}) {
        EXPECT_EQ(byRun[run], inOrder) << run;
    }
}

// A file that is not a record of ours, or of a newer schema, is refused,
// for recording and for reading, and left byte for byte as it was.
TEST(RecordStore, RefusesWhatIsNotItsOwnAndLeavesItAsItWas) {
    test::TempDir dir;
    // Makes a case builder that runs one SQL string against a new SQLite file at the given path.
    auto sqlite = [](const std::string& sql) {
        return [sql](const std::string& path) {
            RawDb raw(path);
            raw.Exec(sql);
        };
    };
    auto notOurs = [](const std::string& path) { return "not a record file of tolvane: " + path; };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::function<std::string(const std::string&)> why;
    };
    // The newer-schema cases carry this application id, so only their version, not their identity,
    // is the reason for refusal.
    const std::string ours = "PRAGMA application_id = " + std::to_string(kOurApplicationId) + ";";
    const Case cases[] = {
        {"text",
         [](const std::string& path) {
             // A plain text file, not a database at all.
             std::ofstream(path, std::ios::binary) << "run_id,row_number\nrun-1,1\n";
         },
         notOurs},
        {"other-program.sqlite", sqlite("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"),
         notOurs},
        // Even a table of the same name: the application id tells.
        {"other-loads.sqlite", sqlite("CREATE TABLE loads (run_id TEXT)"), notOurs},
        {"other-id.sqlite", sqlite("PRAGMA application_id = 1;"), notOurs},
        {"newer.sqlite", sqlite(ours + "PRAGMA user_version = 4; CREATE TABLE loads (x)"),
         [](const std::string& path) {
             return "the record file " + path +
                    " has schema version 4; this program knows 3 and leaves it as it is";
         }},
        {"newer-wal.sqlite",
         sqlite(ours + "PRAGMA journal_mode = WAL; PRAGMA user_version = 5; CREATE TABLE t (x)"),
         [](const std::string& path) {
             return "the record file " + path +
                    " has schema version 5; this program knows 3 and leaves it as it is";
         }},
    };
    // For each case, Open and OpenForReading must both refuse with the same reason. The store must
    // stay closed, so Append also fails, and the file's bytes must be unchanged.
    for (const Case& c : cases) {
        const std::string path = dir.Path() + "/" + c.name;
        c.make(path);
        // Snapshot taken before any store touches the file, then compared again at the end.
        const std::string before = Bytes(path);
        ASSERT_FALSE(before.empty()) << c.name;
        LocalStore store;
        std::string why;
        EXPECT_FALSE(store.Open(path, why)) << c.name;
        EXPECT_EQ(why, c.why(path));
        EXPECT_FALSE(store.IsOpen());
        EXPECT_FALSE(store.Append(Bare("run-1", 1), why));
        EXPECT_FALSE(store.OpenForReading(path, why)) << c.name;
        EXPECT_EQ(why, c.why(path));
        EXPECT_EQ(Bytes(path), before) << c.name;
    }
}

// Why a store at `path` could not be opened for recording, asked by a
// process without root's rights (root writes into any folder).
std::string WhyRecordingFailsUnprivileged(const std::string& path) {
    int out[2];
    if (pipe(out) != 0) {
        return "(no pipe)";
    }
    // As root, the child calls setgid before setuid because after setuid it could no longer change
    // its group. It ends with status 2 if either call fails.
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        LocalStore store;
        std::string why;
        const std::string text = store.Open(path, why) ? "(opened)" : why;
        // The reason, or "(opened)" on success, goes to the pipe. The parent reads until end of
        // file, which comes once the child exits and its end of the pipe closes.
        const ssize_t written = ::write(out[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // The child's status is collected but not checked. Only the text matters, and an empty text
    // fails the prefix comparison in the caller.
    waitpid(pid, &status, 0);
    return text;
}

TEST(RecordStore, AFileThatCannotBeWrittenGivesTheSystemsReason) {
    test::TempDir dir;
    // Every user may enter the temporary folder, so the child without root's rights can reach the
    // files inside.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);  // any user may enter
    const std::string readOnly = dir.Path() + "/read-only";
    // Mode 0555 lets any user enter and list the folder, but nobody without root's rights may
    // create a file in it.
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    const std::string lockedFile = dir.Path() + "/locked.sqlite";
    {
        LocalStore made;
        std::string why;
        ASSERT_TRUE(made.Open(lockedFile, why)) << why;
    }
    // The record file is made normally first and then made read-only for everyone.
    ASSERT_EQ(chmod(lockedFile.c_str(), 0444), 0);
    // A record file that may be written, in a folder that may not: its
    // write-ahead log cannot be made beside it.
    const std::string fixedFolder = dir.Path() + "/fixed";
    ASSERT_EQ(mkdir(fixedFolder.c_str(), 0777), 0);
    const std::string inFixed = fixedFolder + "/record.sqlite";
    {
        LocalStore made;
        std::string why;
        ASSERT_TRUE(made.Open(inFixed, why)) << why;
    }
    // The store above was already closed, and a closed store leaves no -wal file (checked in a
    // later test). Opening it again must therefore create the side files, which this folder now
    // forbids.
    ASSERT_EQ(chmod(inFixed.c_str(), 0666), 0);
    ASSERT_EQ(chmod(fixedFolder.c_str(), 0555), 0);
    struct Case {
        std::string path;
        std::string why;  // SQLite's own words may follow
    };
    // Each expected reason is a prefix. It ends with the system's error text or, for the last
    // case, an opening parenthesis after which SQLite's own words may follow.
    const Case cases[] = {
        {readOnly + "/record.sqlite",
         "cannot create " + readOnly + "/record.sqlite: Permission denied"},
        {dir.Path() + "/gone/record.sqlite",
         "cannot create " + dir.Path() + "/gone/record.sqlite: No such file or directory"},
        {lockedFile, "cannot write " + lockedFile + ": Permission denied"},
        {inFixed, "cannot write beside " + inFixed + ": its folder must let " + inFixed +
                      "-wal and " + inFixed + "-shm be made ("},
    };
    for (const Case& c : cases) {
        const std::string why = WhyRecordingFailsUnprivileged(c.path);
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << why;
    }
    EXPECT_FALSE(std::filesystem::exists(readOnly + "/record.sqlite"));

    LocalStore reader;
    std::string why;
    // Opening for reading never creates a file. A missing file gives the system's reason and is
    // still missing afterwards.
    EXPECT_FALSE(reader.OpenForReading(dir.Path() + "/none.sqlite", why));
    EXPECT_EQ(why, "cannot open " + dir.Path() + "/none.sqlite: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/none.sqlite"));
}

// A file of ours from before the schema had a version (0), whose `loads`
// lacks columns that may be NULL: upgraded in place, rows and their order
// kept. One that lacks a column that may not be NULL cannot be upgraded and
// is left as it was.
TEST(RecordStore, UpgradesAnOlderFileOrLeavesItWhole) {
    test::TempDir dir;
    // Writes a version-0 file: this application id, no user_version, and a loads table of kColumns
    // minus the named columns, with ended_at also NOT NULL.
    auto makeOld = [&](const std::string& file, const std::vector<std::string>& without) {
        const std::string path = dir.Path() + "/" + file;
        std::string columns;
        for (const Column& c : kColumns) {
            if (std::find(without.begin(), without.end(), c.name) == without.end()) {
                // Before the schema had a version, ended_at was never NULL.
                const bool required = c.required || std::string(c.name) == "ended_at";
                columns += std::string(c.name) + " " + SqliteType(c.kind) +
                           (required ? " NOT NULL" : "") + ", ";
            }
        }
        RawDb raw(path);
        raw.Exec("PRAGMA application_id = " + std::to_string(kOurApplicationId));
        // The unique key on run and row is there from the start, as in later schemas.
        raw.Exec("CREATE TABLE loads (" + columns + "UNIQUE (run_id, row_number))");
        // Recorded in this order, the later time first; each value only where
        // the old table has its column.
        const std::vector<std::vector<std::pair<const char*, const char*>>> rows = {
            {{"run_id", "'old'"},
             {"row_number", "2"},
             {"started_at", "'2026-01-02T10:00:00.000Z'"},
             {"ended_at", "'2026-01-02T10:00:40.000Z'"},
             {"port", "'COM2'"},
             {"outcome", "'loaded'"},
             {"exit_status", "0"},
             {"tries", "1"},
             {"seconds", "40.5"}},
            {{"run_id", "'old'"},
             {"row_number", "1"},
             {"started_at", "'2026-01-01T10:00:00.000Z'"},
             {"ended_at", "'2026-01-01T10:00:09.000Z'"},
             {"port", "'COM1'"},
             {"outcome", "'load_failed'"},
             {"exit_status", "4"},
             {"tries", "3"}},
        };
        // Each insert names only the columns the old table has, so a left-out column's value is
        // simply not written.
        for (const auto& row : rows) {
            std::string names;
            std::string values;
            for (const auto& [name, value] : row) {
                if (std::find(without.begin(), without.end(), name) == without.end()) {
                    names += std::string(names.empty() ? "" : ", ") + name;
                    values += std::string(values.empty() ? "" : ", ") + value;
                }
            }
            raw.Exec("INSERT INTO loads (" + names + ") VALUES (" + values + ")");
        }
        return path;
    };

    // adapter_serial and unit_version_text may both be NULL, so a file lacking them can be
    // upgraded.
    const std::string path = makeOld("old.sqlite", {"adapter_serial", "unit_version_text"});
    {
        LocalStore store;
        std::string why;
        ASSERT_TRUE(store.Open(path, why)) << why;
        ASSERT_TRUE(store.Append(Full("new", 1, "loaded"), why)) << why;
        // Unsent keeps the recording order, so old/2 comes before old/1 as inserted. History below
        // sorts by start time and gives old/1 first.
        EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"old/2", "old/1", "new/1"}));
        const std::vector<RecordRow> rows = HistoryOf(store);
        ASSERT_EQ(Keys(rows), (std::vector<std::string>{"old/1", "old/2", "new/1"}));
        EXPECT_EQ(rows[1].port, "COM2");
        EXPECT_EQ(rows[1].seconds, 40.5);
        // Columns the upgrade added read as unknown for rows that predate them.
        EXPECT_EQ(rows[1].adapterSerial, std::nullopt);
        EXPECT_EQ(rows[1].unitVersionText, std::nullopt);
        EXPECT_EQ(rows[0].tries, 3);
        EXPECT_EQ(Describe(rows[2]), Describe(Full("new", 1, "loaded")));
    }
    RawDb raw(path);
    EXPECT_EQ(raw.One("PRAGMA user_version"), "3");
    std::vector<std::string> columns;
    for (const Column& c : kColumns) {
        columns.emplace_back(c.name);
    }
    EXPECT_EQ(raw.Column("SELECT name FROM pragma_table_info('loads') ORDER BY cid"), columns);
    // After the upgrade the file has the same tables and indexes as a newly made one, the sent and
    // set-aside marks and the runs table among them.
    EXPECT_EQ(raw.Column("SELECT name FROM sqlite_schema WHERE type IN ('table', 'index') AND "
                         "name NOT LIKE 'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"line_sent", "line_set_aside", "loads", "loads_file_sha256",
                                        "loads_period", "loads_port", "loads_started_at",
                                        "loads_station", "loads_under_way", "runs"}));

    // tries may not be NULL, so a file lacking it cannot be upgraded. The reason names tries only,
    // although station is missing as well.
    const std::string lacking = makeOld("lacking.sqlite", {"tries", "station"});
    const std::string before = Bytes(lacking);
    LocalStore store;
    std::string why;
    EXPECT_FALSE(store.Open(lacking, why));
    EXPECT_EQ(why, "the record file " + lacking +
                       " has schema version 0 and cannot be upgraded: its table loads lacks the "
                       "column tries");
    // Refusing the upgrade leaves the file unchanged to the byte.
    EXPECT_EQ(Bytes(lacking), before);
}

TEST(RecordStore, HistoryFiltersAndCountsRowsOldestFirst) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    const std::string shaA(64, 'a');
    const std::string shaB(64, 'b');
    struct Made {
        const char* run;
        std::int64_t n;
        const char* startedAt;
        std::optional<std::string> port;
        const char* outcome;
        std::optional<std::string> sha;
    };
    // Recorded in this order; the history sorts by time, then run and row.
    const Made made[] = {
        {"h", 6, "2026-12-14T00:00:00.000Z", "COM2", "loaded", shaB},
        {"h", 1, "2026-12-12T23:59:59.999Z", "COM1", "loaded", shaA},
        {"h", 3, "2026-12-13T09:41:07.250Z", "COM1", "load_failed", shaB},
        {"g", 9, "2026-12-13T09:41:07.250Z", "COM3", "already_current", shaA},
        {"h", 2, "2026-12-13T00:00:00.000Z", "COM2", "loaded", shaA},
        {"h", 5, "2026-12-13T23:59:59.999Z", std::nullopt, "port_not_opened", std::nullopt},
    };
    LocalStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, why)) << why;
    for (const Made& m : made) {
        RecordRow r = Bare(m.run, m.n, m.startedAt, m.outcome);
        r.port = m.port;
        r.fileSha256 = m.sha;
        ASSERT_TRUE(store.Append(r, why)) << why;
    }

    struct Case {
        const char* name;
        HistoryFilter filter;
        std::vector<std::string> rows;
    };
    auto filter = [](std::optional<std::string> since, std::optional<std::string> until) {
        HistoryFilter f;
        f.since = std::move(since);
        f.until = std::move(until);
        return f;
    };
    HistoryFilter com1;
    com1.port = "COM1";
    HistoryFilter loaded;
    loaded.outcome = "loaded";
    HistoryFilter fileB;
    // The stored digests are lower case and this filter is upper case, so matching must ignore
    // case to give h/3 and h/6.
    fileB.sha256 = std::string(64, 'B');
    // A bare day as since means that day's first instant.
    HistoryFilter com2Since = filter("2026-12-14", std::nullopt);
    com2Since.port = "COM2";
    HistoryFilter newest2;
    // The limit keeps the newest rows but still returns them oldest first, so the two newest give
    // h/5 then h/6.
    newest2.limit = 2;
    HistoryFilter newestOfDay = filter("2026-12-13", "2026-12-14");
    newestOfDay.limit = 3;
    // g/9 and h/3 share one start instant, and g/9 comes first because ties are sorted by run,
    // then row. since is inclusive and until exclusive. The blank-for-T form without Z means the
    // same instant as the T...Z form. In the last case the day's four rows h/2, g/9, h/3 and h/5
    // are cut to the newest three: g/9, h/3, h/5.
    const Case cases[] = {
        {"all", {}, {"h/1", "h/2", "g/9", "h/3", "h/5", "h/6"}},
        {"since a day", filter("2026-12-13", std::nullopt), {"h/2", "g/9", "h/3", "h/5", "h/6"}},
        {"one day", filter("2026-12-13", "2026-12-14"), {"h/2", "g/9", "h/3", "h/5"}},
        {"since an instant, inclusive",
         filter("2026-12-13T09:41:07.250Z", std::nullopt),
         {"g/9", "h/3", "h/5", "h/6"}},
        {"until an instant, exclusive",
         filter(std::nullopt, "2026-12-13T09:41:07.250Z"),
         {"h/1", "h/2"}},
        {"a blank for the T, no Z",
         filter("2026-12-13 09:41:07.250", std::nullopt),
         {"g/9", "h/3", "h/5", "h/6"}},
        {"to the second", filter("2026-12-13T09:41:07Z", "2026-12-13T09:41:08Z"), {"g/9", "h/3"}},
        {"port", com1, {"h/1", "h/3"}},
        {"outcome", loaded, {"h/1", "h/2", "h/6"}},
        {"file, in capitals", fileB, {"h/3", "h/6"}},
        {"port and since", com2Since, {"h/6"}},
        {"the newest two", newest2, {"h/5", "h/6"}},
        {"the newest three of a day", newestOfDay, {"g/9", "h/3", "h/5"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Keys(HistoryOf(store, c.filter)), c.rows) << c.name;
    }

    using Counts = std::vector<std::pair<std::string, std::int64_t>>;
    auto counts = [](const std::vector<HistoryStats::Count>& v) {
        Counts out;
        for (const auto& c : v) {
            out.emplace_back(c.key, c.rows);
        }
        return out;
    };
    // Stats counts all six rows and splits them by outcome, port and day.
    const HistoryStats all = StatsOf(store, {});
    EXPECT_EQ(all.rows, 6);
    // Outcomes: the most frequent first; ports and days in order, an unknown
    // port under an empty key.
    EXPECT_EQ(
        counts(all.perOutcome),
        (Counts{
            {"loaded", 3}, {"already_current", 1}, {"load_failed", 1}, {"port_not_opened", 1}}));
    // h/5 has no port, so it is counted under the empty key, which sorts first.
    EXPECT_EQ(counts(all.perPort), (Counts{{"", 1}, {"COM1", 2}, {"COM2", 2}, {"COM3", 1}}));
    EXPECT_EQ(counts(all.perDay),
              (Counts{{"2026-12-12", 1}, {"2026-12-13", 4}, {"2026-12-14", 1}}));

    // Stats takes the same filter as History: one day and port COM2 leave only h/2.
    HistoryFilter dayOfCom2 = filter("2026-12-13", "2026-12-14");
    dayOfCom2.port = "COM2";
    const HistoryStats one = StatsOf(store, dayOfCom2);
    EXPECT_EQ(one.rows, 1);
    EXPECT_EQ(counts(one.perOutcome), (Counts{{"loaded", 1}}));
    EXPECT_EQ(counts(one.perPort), (Counts{{"COM2", 1}}));
    EXPECT_EQ(counts(one.perDay), (Counts{{"2026-12-13", 1}}));
}

// What waits for a line's database: the rows not yet marked, in the order
// they were recorded, whatever order they were marked in; a new row after
// everything was sent, and for another connection too.
TEST(RecordStore, UnsentGivesTheRowsNotYetMarkedInTheOrderTheyCame) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/spool.sqlite";
    LocalStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, why)) << why;
    for (std::int64_t n : {1, 2, 3, 4, 5}) {
        // Later rows with earlier times: the order is the recording's.
        ASSERT_TRUE(store.Append(Bare("s", n, "2026-12-1" + std::to_string(9 - n)), why)) << why;
    }
    EXPECT_EQ(Keys(UnsentOf(store, 10)),
              (std::vector<std::string>{"s/1", "s/2", "s/3", "s/4", "s/5"}));
    ASSERT_TRUE(MarkSent(store, "s", 4, why)) << why;
    ASSERT_TRUE(MarkSent(store, "s", 1, why)) << why;
    ASSERT_TRUE(MarkSent(store, "s", 1, why)) << why;  // twice is once
    EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"s/2", "s/3", "s/5"}));
    // A limit of 2 gives the two oldest unsent rows in recording order. A limit of 0 gives none.
    EXPECT_EQ(Keys(UnsentOf(store, 2)), (std::vector<std::string>{"s/2", "s/3"}));
    EXPECT_TRUE(UnsentOf(store, 0).empty());

    // Marking a row that was never recorded fails and names the run and the row.
    EXPECT_FALSE(MarkSent(store, "s", 6, why));
    EXPECT_EQ(why, "the record file " + path + " holds no row 6 of run s");

    for (std::int64_t n : {5, 3, 2}) {
        ASSERT_TRUE(MarkSent(store, "s", n, why)) << why;
    }
    EXPECT_TRUE(UnsentOf(store, 10).empty());
    // A second connection sees the marks made by the first. A row appended through it is unsent
    // for both connections.
    LocalStore other;
    ASSERT_TRUE(other.Open(path, why)) << why;
    EXPECT_TRUE(UnsentOf(other, 10).empty());
    ASSERT_TRUE(other.Append(Bare("t", 1), why)) << why;
    EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"t/1"}));
    EXPECT_EQ(Keys(UnsentOf(other, 10)), (std::vector<std::string>{"t/1"}));
    // `loads` itself is what a line's table is: the marks are beside it.
    EXPECT_EQ(HistoryOf(store).size(), 6u);
}

// Bytes from a unit, an adapter or a file are kept as valid UTF-8 text by
// the reversible rule, and given back exactly.
TEST(RecordStore, KeepsAnyBytesAsValidTextAndGivesThemBack) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    struct Case {
        std::string bytes;
        const char* storedHex;  // what SQLite holds
    };
    const Case cases[] = {
        {"\xFF\xFF", "EF9FBFEF9FBF"},                        // an erased unit's answer
        {"\x80", "EF9E80"},                                  // a lone continuation byte
        {std::string("a\0b", 3), "61EF9C8062"},              // a NUL
        {"\xEF\x9F\xBF", "EF9FAFEF9E9FEF9EBF"},              // U+F7FF itself
        {"Z\xC3\xBCrich \xC3\xA9", "5AC3BC7269636820C3A9"},  // valid UTF-8, as it is
    };
    LocalStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, why)) << why;
    std::int64_t n = 0;
    // The same bytes go into two text columns, showing that the rule applies to the version text
    // and to the file name alike.
    for (const Case& c : cases) {
        RecordRow r = Bare("bytes", ++n);
        r.unitVersionText = c.bytes;
        r.fileName = c.bytes;
        ASSERT_TRUE(store.Append(r, why)) << why;
    }
    const std::vector<RecordRow> back = HistoryOf(store);
    ASSERT_EQ(back.size(), std::size(cases));
    RawDb raw(path);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string where = " FROM loads WHERE row_number = " + std::to_string(i + 1);
        // hex() shows the bytes exactly as SQLite holds them, for both columns of this row.
        EXPECT_EQ(raw.One("SELECT hex(unit_version_text) || ' ' || hex(file_name)" + where),
                  std::string(c.storedHex) + " " + c.storedHex);
        // SQLite finds it by its text, and counts its characters as such.
        EXPECT_EQ(raw.One("SELECT count(*) FROM loads WHERE unit_version_text = CAST(X'" +
                          std::string(c.storedHex) + "' AS TEXT) AND length(file_name) * 3 >= " +
                          "length(CAST(file_name AS BLOB))"),
                  "1");
        // OriginalBytes turns the stored text back into exactly the bytes that were recorded.
        EXPECT_EQ(OriginalBytes(back[i].unitVersionText.value_or("")), c.bytes);
        EXPECT_EQ(OriginalBytes(back[i].fileName.value_or("")), c.bytes);
    }
}

// The SQL that made version 1 of every file of ours, written out again.
constexpr const char* kVersion1 = R"sql(CREATE TABLE loads (
    run_id TEXT NOT NULL, row_number INTEGER NOT NULL, started_at TEXT NOT NULL,
    ended_at TEXT NOT NULL, station TEXT, operator TEXT, program_version TEXT, port TEXT,
    device TEXT, adapter TEXT, adapter_serial TEXT, unit_model TEXT, unit_identity INTEGER,
    unit_firmware INTEGER, unit_version INTEGER, unit_version_text TEXT, file_name TEXT,
    file_kind TEXT, file_sha256 TEXT, file_version INTEGER, outcome TEXT NOT NULL,
    exit_status INTEGER NOT NULL, reason TEXT, failed_block INTEGER, blocks_written INTEGER,
    blocks_skipped INTEGER, seconds REAL, tries INTEGER NOT NULL,
    UNIQUE (run_id, row_number));
CREATE INDEX loads_started_at ON loads (started_at);
CREATE INDEX loads_port ON loads (port, started_at);
CREATE INDEX loads_file_sha256 ON loads (file_sha256, started_at);
CREATE TABLE line_sent (run_id TEXT NOT NULL, row_number INTEGER NOT NULL,
    PRIMARY KEY (run_id, row_number)) WITHOUT ROWID;
PRAGMA user_version = 1;)sql";

// A file of version 1 holding rows is upgraded: its rows, their order and
// their marks kept, and a row may now have no end. Whether made new or
// upgraded, the table has exactly the columns of RecordRow.h, in order.
TEST(RecordStore, UpgradesAVersion1FileAndEveryFileHasTheColumnsInOrder) {
    test::TempDir dir;
    const std::string old = dir.Path() + "/v1.sqlite";
    {
        // A version-1 file made by hand, in WAL mode, with rows inserted out of time order and row
        // 2 already marked sent.
        RawDb raw(old);
        raw.Exec("PRAGMA application_id = " + std::to_string(kOurApplicationId));
        raw.Exec(kVersion1);
        raw.Exec("PRAGMA journal_mode = WAL");
        for (const char* row :
             {"'v1', 2, '2026-02-01T00:00:00.000Z'", "'v1', 1, '2026-01-01T00:00:00.000Z'",
              "'v1', 3, '2026-03-01T00:00:00.000Z'"}) {
            raw.Exec(std::string("INSERT INTO loads (run_id, row_number, started_at, ended_at, "
                                 "outcome, exit_status, tries) VALUES (") +
                     row + ", '2026-03-02T00:00:00.000Z', 'loaded', 0, 1)");
        }
        raw.Exec("INSERT INTO line_sent VALUES ('v1', 2)");
    }
    {
        LocalStore store;
        std::string why;
        ASSERT_TRUE(store.Open(old, why)) << why;
        // The mark on row 2 survives the upgrade, so only rows 1 and 3 are unsent. History still
        // sorts all three by time.
        EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"v1/1", "v1/3"}));
        EXPECT_EQ(Keys(HistoryOf(store)), (std::vector<std::string>{"v1/1", "v1/2", "v1/3"}));
        ASSERT_TRUE(store.Append(Bare("v2", 1), why)) << why;
    }
    RawDb raw(old);
    EXPECT_EQ(raw.One("PRAGMA user_version"), "3");
    // Ordered by rowid, the old rows keep their insertion order. A row appended after the upgrade
    // may leave ended_at NULL, which version 1 forbade.
    EXPECT_EQ(raw.Column("SELECT run_id || '/' || row_number || ' ' || typeof(ended_at) FROM "
                         "loads ORDER BY rowid"),
              (std::vector<std::string>{"v1/2 text", "v1/1 text", "v1/3 text", "v2/1 null"}));

    const std::string made = dir.Path() + "/new.sqlite";
    {
        LocalStore store;
        std::string why;
        ASSERT_TRUE(store.Open(made, why)) << why;
    }
    for (const std::string& path : {old, made}) {
        RawDb file(path);
        std::vector<std::string> expected;
        for (const Column& c : kColumns) {
            expected.push_back(std::string(c.name) + " " + SqliteType(c.kind) +
                               (c.required ? " NOT NULL" : ""));
        }
        // Compares each declared type and NOT NULL flag with kColumns, for the upgraded file and
        // the new one alike.
        EXPECT_EQ(file.Column("SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' NOT "
                              "NULL' ELSE '' END FROM pragma_table_info('loads') ORDER BY cid"),
                  expected)
            << path;
        EXPECT_EQ(file.Column("SELECT name FROM pragma_table_info('line_set_aside') ORDER BY cid"),
                  (std::vector<std::string>{"run_id", "row_number", "reason", "at"}));
        EXPECT_EQ(file.Column("SELECT name FROM pragma_table_info('runs') ORDER BY cid"),
                  (std::vector<std::string>{"run_id", "host", "pid", "process_mark"}));
        EXPECT_EQ(file.Column("SELECT name FROM pragma_index_info('loads_station') ORDER BY seqno"),
                  (std::vector<std::string>{"station", "started_at"}));
    }
}

// A write to a path that no longer names the file the store opened writes
// nothing, anywhere, and says why.
TEST(RecordStore, WritesNothingOnceItsFileWasRemovedOrReplaced) {
    test::TempDir dir;
    struct Case {
        const char* name;
        bool replace;
    };
    for (const Case& c : {Case{"removed", false}, Case{"replaced", true}}) {
        const std::string path = dir.Path() + "/" + c.name + ".sqlite";
        const std::string other = dir.Path() + "/" + c.name + "-other.sqlite";
        std::string why;
        // Held by pointer so it can be destroyed after the failed writes, to show that closing
        // writes nothing either.
        auto store = std::make_unique<LocalStore>();
        ASSERT_TRUE(store->Open(path, why)) << why;
        ASSERT_TRUE(store->Append(Bare("r", 1), why)) << why;
        {
            LocalStore made;
            ASSERT_TRUE(made.Open(other, why)) << why;
            ASSERT_TRUE(made.Append(Bare("o", 1), why)) << why;
        }
        const std::string otherBytes = Bytes(other);
        // Fetched while the file is still in place, so that SetAside and MarkSent get real rows.
        const std::vector<RecordRow> sent = UnsentOf(*store, 10);
        ASSERT_EQ(sent.size(), 1u);
        if (c.replace) {
            // Another record file of this program now sits at the same path, so the store must
            // notice that the path names a different file.
            ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(std::remove(path.c_str()), 0);
        }
        const std::string expected =
            "the record file " + path + " was removed or replaced since it was opened";
        // Every writing call must fail with the same reason. SendAgain reports failure by a
        // negative count.
        const std::pair<const char*, std::function<bool()>> writes[] = {
            {"Append", [&] { return store->Append(Bare("r", 2), why); }},
            {"Begin", [&] { return store->Begin(Bare("r", 3), why); }},
            {"Complete", [&] { return store->Complete(Bare("r", 1), why); }},
            {"SetAside", [&] { return store->SetAside(sent[0], "refused", why); }},
            {"MarkSent", [&] { return store->MarkSent(sent, why); }},
            {"SendAgain", [&] { return store->SendAgain(why) >= 0; }},
        };
        for (const auto& [name, write] : writes) {
            // Cleared before each call so that each call must set the reason itself.
            why.clear();
            EXPECT_FALSE(write()) << c.name << " " << name;
            EXPECT_EQ(why, expected) << c.name << " " << name;
        }
        store.reset();
        if (c.replace) {
            // The file now at the path is byte for byte as it was when made, after the writes and
            // after the store was closed.
            EXPECT_EQ(Bytes(path), otherBytes);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << "made again";
        }
    }
}

// A record file with a page of garbage in its middle: refused for recording,
// and a store that had it open already answers no reading with a part.
TEST(RecordStore, ADamagedFileIsRefusedAndNoReadingGivesAPartOfIt) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    {
        LocalStore made;
        std::string why;
        ASSERT_TRUE(made.Open(path, why)) << why;
    }
    {
        // Enough rows for many pages, and more than SQLite keeps in memory.
        RawDb raw(path);
        raw.Exec("BEGIN");
        raw.Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
            "INSERT INTO loads (run_id, row_number, started_at, outcome, exit_status, tries, "
            "reason, port) SELECT 'd', i, printf('2026-01-01T00:%02d:%02d.000Z', i / 60 % 60, "
            "i % 60), 'loaded', 0, 1, printf('%.2000c', 'x'), 'COM' || (i % 4) FROM n");
        raw.Exec("COMMIT");
        // The checkpoint copies everything from the WAL into the main file and empties the log.
        // The damage written below therefore lands on pages SQLite actually reads.
        raw.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    LocalStore reader;
    std::string why;
    // Opened before the damage, to check that a store already holding the file also refuses to
    // read.
    ASSERT_TRUE(reader.OpenForReading(path, why)) << why;

    // A page of the table's own in the middle of them (page numbers count from 1).
    std::size_t page = 0;
    {
        RawDb raw(path);
        // dbstat lists the leaf pages of loads. The middle one is picked and made zero-based, so
        // its number times the page size gives its byte offset.
        const std::vector<std::string> pages = raw.Column(
            "SELECT pageno FROM dbstat WHERE name = 'loads' AND pagetype = 'leaf' ORDER BY pageno");
        ASSERT_FALSE(pages.empty());
        page = std::stoul(pages[pages.size() / 2]) - 1;
    }
    // 4096 is SQLite's default page size. The offset above is computed with it.
    constexpr std::size_t kPage = 4096;
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(page * kPage));
        const std::string garbage(kPage, '\x5A');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const std::string damaged = "the record file " + path + " is damaged: ";
    LocalStore writer;
    EXPECT_FALSE(writer.Open(path, why));
    EXPECT_EQ(why.substr(0, damaged.size()), damaged) << why;

    std::size_t given = 0;
    why.clear();
    // History must report failure with the damaged prefix instead of returning normally with part
    // of the rows.
    EXPECT_FALSE(reader.History(
        {},
        [&](const RecordRow&) {
            ++given;
            return true;
        },
        why));
    EXPECT_EQ(why.substr(0, damaged.size()), damaged) << why;
    HistoryStats stats;
    why.clear();
    EXPECT_FALSE(reader.Stats({}, stats, why));
    EXPECT_EQ(why.substr(0, damaged.size()), damaged) << why;
    // A failed Stats leaves its output empty instead of partly filled.
    EXPECT_EQ(stats.rows, 0);
    EXPECT_TRUE(stats.perPort.empty());
}

// A stopped station's record is read by a user who may write neither the
// file nor its folder; a new record file is its owner's and its group's only.
TEST(RecordStore, AStoppedStationsFileIsReadWithoutWriteAccessAndNotByAll) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to read as another user";
    }
    test::TempDir dir;
    // Others may read and enter the folder but not write in it, so the reader can reach the file
    // and nothing more.
    std::filesystem::permissions(
        dir.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    const std::string folder = dir.Path() + "/station";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/record of bench #3.sqlite";  // escaped in a URI
    {
        LocalStore store;
        std::string why;
        ASSERT_TRUE(store.Open(path, why)) << why;
        for (std::int64_t n : {1, 2, 3}) {
            ASSERT_TRUE(store.Append(Bare("stopped", n), why)) << why;
        }
        struct stat st {};
        for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
            ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
            // Each of the main, -wal and -shm files gets mode 0640: read and write for the owner,
            // read for the group, nothing for others.
            EXPECT_EQ(st.st_mode & 0777, 0640u) << file;
        }
    }
    // Closing the last connection removed the -wal file, so the reader below must manage without
    // one.
    ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
    // The file becomes readable, not writable, by others, so user 65534 may read it and nothing
    // else.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    // Rows read, or 100 + why it failed.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // setgid comes before setuid, because once the user is changed the group can no longer be set.
    if (pid == 0) {
        close(out[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(99);
        }
        LocalStore reader;
        std::string why;
        std::size_t rows = 0;
        const bool ok = reader.OpenForReading(path, why) && reader.History(
                                                                {},
                                                                [&](const RecordRow&) {
                                                                    ++rows;
                                                                    return true;
                                                                },
                                                                why);
        if (!ok && ::write(out[1], why.data(), why.size()) < 0) {
            _exit(98);
        }
        _exit(ok ? static_cast<int>(rows) : 100);
    }
    close(out[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        why.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Three rows were appended, so exit status 3 means the reader got every one of them.
    EXPECT_EQ(WEXITSTATUS(status), 3) << why;
    // The read leaves no -shm file beside the record.
    EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
}

// A row is under way from its Begin to its Complete; one whose process ended
// between is shown as interrupted, and closed as such; a live process's row
// stays under way.
TEST(RecordStore, ARowWhoseProcessEndedBeforeItsEndIsInterrupted) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    std::string why;
    {
        LocalStore made;
        ASSERT_TRUE(made.Open(path, why)) << why;
    }
    // The child claims run "gone", begins row 1 and calls _exit without Complete, so that row
    // stays under way with no live process behind it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        LocalStore store;
        std::string childWhy;
        const bool ok = store.Open(path, childWhy) && store.ClaimRun("gone", childWhy) &&
                        store.Begin(Full("gone", 1, "loaded"), childWhy);
        _exit(ok ? 0 : 1);  // killed, as far as the record knows
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    LocalStore store;
    ASSERT_TRUE(store.Open(path, why)) << why;
    // This process claims its own run before beginning rows. The runs table holds run_id, host,
    // pid and process_mark.
    ASSERT_TRUE(store.ClaimRun("live", why)) << why;
    RecordRow live = Full("live", 1, "loaded");
    ASSERT_TRUE(store.Begin(live, why)) << why;
    ASSERT_TRUE(store.Begin(Bare("live", 2), why)) << why;
    // Complete writes every column over the row under way; a row that is not
    // under way is not written over.
    live.outcome = "load_failed";
    // Complete overwrites the whole row, now with outcome load_failed. A second Complete finds no
    // row under way and fails.
    ASSERT_TRUE(store.Complete(live, why)) << why;
    EXPECT_FALSE(store.Complete(live, why));
    EXPECT_EQ(why, "the record file " + path + " holds no row 1 of run live under way");

    auto shown = [&] {
        std::vector<std::string> rows;
        for (const RecordRow& r : HistoryOf(store)) {
            rows.push_back(r.runId + "/" + std::to_string(r.rowNumber) + " " + r.outcome + " " +
                           r.endedAt.value_or("NULL"));
        }
        return rows;
    };
    RawDb raw(path);
    // The file still holds under_way for the dead process's row. interrupted is how History shows
    // it, as the next check expects.
    EXPECT_EQ(raw.One("SELECT outcome FROM loads WHERE run_id = 'gone'"), "under_way");
    EXPECT_EQ(shown(), (std::vector<std::string>{
                           "gone/1 interrupted NULL",
                           "live/1 load_failed 2026-12-13T09:41:46.001Z",
                           "live/2 under_way NULL",
                       }));
    HistoryFilter interrupted;
    interrupted.outcome = "interrupted";
    EXPECT_EQ(Keys(HistoryOf(store, interrupted)), (std::vector<std::string>{"gone/1"}));
    // Three outcomes are counted: interrupted, load_failed and under_way.
    EXPECT_EQ(StatsOf(store, {}).perOutcome.size(), 3u);
    // Neither under way nor interrupted is sent while under way.
    EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"live/1"}));

    // Returns the number of rows it closed: 1 the first time, 0 on repeat. The file then holds
    // interrupted with ended_at still NULL, and the live row under way is untouched.
    EXPECT_EQ(store.CloseInterrupted(why), 1) << why;
    EXPECT_EQ(raw.Column("SELECT run_id || ' ' || outcome || ' ' || typeof(ended_at) FROM loads "
                         "ORDER BY rowid"),
              (std::vector<std::string>{"gone interrupted null", "live load_failed text",
                                        "live under_way null"}));
    EXPECT_EQ(store.CloseInterrupted(why), 0) << why;
    // Once closed, the interrupted row is offered in its recording place, before live/1.
    EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"gone/1", "live/1"}));
}

// The mark that spares Unsent from reading sent rows again never passes a
// row under way: once complete, it is sent in its place.
TEST(RecordStore, ARowCompletedAfterLaterRowsWereSentIsStillSent) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    LocalStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, why)) << why;
    ASSERT_TRUE(store.Append(Bare("u", 1), why)) << why;
    // Row 2 is begun but not completed, so it sits under way between two complete rows.
    ASSERT_TRUE(store.Begin(Bare("u", 2), why)) << why;
    ASSERT_TRUE(store.Append(Bare("u", 3), why)) << why;
    std::vector<RecordRow> rows = UnsentOf(store, 10);
    EXPECT_EQ(Keys(rows), (std::vector<std::string>{"u/1", "u/3"}));
    // Rows 1 and 3 are marked sent while row 2 is still under way. Row 2 must still be offered
    // once it completes.
    ASSERT_TRUE(store.MarkSent(rows, why)) << why;
    EXPECT_TRUE(UnsentOf(store, 10).empty());
    EXPECT_EQ(store.CountUnsent(why), 0) << why;
    ASSERT_TRUE(store.Complete(Bare("u", 2), why)) << why;
    // CountUnsent agrees with Unsent: zero before the Complete, one after it.
    EXPECT_EQ(store.CountUnsent(why), 1) << why;
    EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"u/2"}));
}

// A row the line's database refused is set aside: the rows behind it go on;
// it is counted and listed with its reason; sent again when asked, in its
// place, whichever process asks.
TEST(RecordStore, ASetAsideRowHoldsNothingBackAndIsSentAgainInItsPlace) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    LocalStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, why)) << why;
    for (std::int64_t n : {1, 2, 3, 4}) {
        ASSERT_TRUE(store.Append(Full("a", n, "loaded"), why)) << why;
    }
    // Only the oldest two rows are taken. The first is marked sent, and the second is set aside
    // with the line database's refusal text.
    std::vector<RecordRow> rows = UnsentOf(store, 2);
    ASSERT_EQ(Keys(rows), (std::vector<std::string>{"a/1", "a/2"}));
    ASSERT_TRUE(store.MarkSent({rows[0]}, why)) << why;
    ASSERT_TRUE(store.SetAside(rows[1], "value too long for type character varying(16)", why))
        << why;
    EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"a/3", "a/4"}));
    EXPECT_EQ(store.CountUnsent(why), 2) << why;
    EXPECT_EQ(store.CountSetAside(why), 1) << why;
    std::vector<std::string> listed;
    ASSERT_TRUE(store.ForEachSetAside(
        [&](const SetAsideRow& a) {
            listed.push_back(a.row.runId + "/" + std::to_string(a.row.rowNumber) + " " + a.reason +
                             " " + a.row.adapter.value_or("NULL"));
            // at is a UTC instant of 24 characters ending in Z, the same shape as the started_at
            // values used throughout.
            EXPECT_EQ(a.at.size(), 24u) << a.at;
            EXPECT_EQ(a.at.back(), 'Z') << a.at;
            return true;
        },
        why))
        << why;
    EXPECT_EQ(listed, (std::vector<std::string>{"a/2 value too long for type character "
                                                "varying(16) 0403:6001 FTDI FT232R"}));
    // Everything else sent: the mark passes the set-aside row.
    ASSERT_TRUE(store.MarkSent(UnsentOf(store, 10), why)) << why;
    EXPECT_TRUE(UnsentOf(store, 10).empty());

    // Another process queues it again; this store sees it in its place.
    LocalStore other;
    ASSERT_TRUE(other.Open(path, why)) << why;
    // SendAgain returns how many set-aside rows it queued again. The first store then offers a/2
    // before the newly appended a/5, in recording order.
    EXPECT_EQ(other.SendAgain(why), 1) << why;
    EXPECT_EQ(other.CountSetAside(why), 0) << why;
    ASSERT_TRUE(store.Append(Bare("a", 5), why)) << why;
    EXPECT_EQ(Keys(UnsentOf(store, 10)), (std::vector<std::string>{"a/2", "a/5"}));
    EXPECT_EQ(store.CountUnsent(why), 2) << why;
    // Nothing is set aside any more, so a second SendAgain returns 0.
    EXPECT_EQ(store.SendAgain(why), 0) << why;
}

// A digest's prefix takes every row whose digest begins with it, and no
// other, whatever digit follows.
TEST(RecordStore, HistoryTakesAFilesDigestByItsPrefix) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    LocalStore store;
    std::string why;
    ASSERT_TRUE(store.Open(path, why)) << why;
    const char* digests[] = {
        "0123456789abcdef0000000000000000000000000000000000000000000000ff",
        "0123456789abcdef000000000000000000000000000000000000000000000000",
        "01234567ffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        "0123456800000000000000000000000000000000000000000000000000000000",
        "0123456f00000000000000000000000000000000000000000000000000000000",
    };
    std::int64_t n = 0;
    for (const char* d : digests) {
        RecordRow r = Bare("p", ++n);
        r.fileSha256 = d;
        ASSERT_TRUE(store.Append(r, why)) << why;
    }
    // "01234567" takes p/1 to p/3 but not p/4, whose eighth digit is 8. The full 64-digit digest
    // takes p/2 alone, because p/1 differs in its last two digits. "0123456a" matches no row.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"01234567", {"p/1", "p/2", "p/3"}},
        {"0123456789abcdef", {"p/1", "p/2"}},
        {"0123456789abcdef000000000000000000000000000000000000000000000000", {"p/2"}},
        {"0123456f", {"p/5"}},
        {"0123456a", {}},
    };
    for (const auto& [prefix, rows] : cases) {
        HistoryFilter f;
        f.sha256 = prefix;
        EXPECT_EQ(Keys(HistoryOf(store, f)), rows) << prefix;
        // Stats applies the same prefix rule and counts exactly the rows History gives.
        EXPECT_EQ(StatsOf(store, f).rows, static_cast<std::int64_t>(rows.size())) << prefix;
    }
}

}  // namespace
}  // namespace tolvane::record
