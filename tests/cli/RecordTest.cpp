// tolvane-cli keeping its record in an SQLite file, run as a process against
// simulated units, and the record read back with --history.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "Json.h"
#include "Output.h"
#include "Process.h"
#include "image/Sha256.h"
#include "sim/SimUnit.h"
#include "support/ImageFiles.h"

namespace tolvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kCli = TOLVANE_CLI_EXE;

struct Units {
    explicit Units(const std::vector<sim::UnitConfig>& configs) {
        ProgramImage shape;
        shape.erasedShare = 0.0;  // every block is sent: block 3 too
        program = MakeProgramImage(shape);
        file = dir.Write("BRNR15M_V6.BIN", program);
        for (const sim::UnitConfig& c : configs) {
            units.push_back(std::make_unique<sim::SimUnit>(c));
            started = units.back()->Start() && started;
        }
    }
    std::string Ports() const {
        std::string list;
        for (const auto& u : units) {
            list += (list.empty() ? "" : ",") + u->DevicePath();
        }
        return list;
    }
    TempDir dir;
    Bytes program;
    std::string file;
    std::vector<std::unique_ptr<sim::SimUnit>> units;
    bool started = true;
};

std::vector<Json> History(const std::string& record, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--history", "--json", "--record", record};
    args.insert(args.end(), more.begin(), more.end());
    const RunResult r = RunProgram(kCli, args);
    EXPECT_EQ(r.status, 0) << r.err;
    // One object a row, named by the table's columns.
    std::vector<Json> rows;
    for (const std::string& line : Lines(r.out)) {
        std::string error;
        const auto row = ParseJson(line, error);
        EXPECT_TRUE(row.has_value()) << error << ": " << line;
        if (row) {
            rows.push_back(*row);
        }
    }
    return rows;
}

const Json& RowOf(const std::vector<Json>& rows, const std::string& device) {
    static const Json kNone;
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const Json& r) { return r["device"].text == device; });
    return row == rows.end() ? kNone : *row;
}

// Every unit of a bench leaves one row with what happened to it, NULL where
// nothing is known; a second run adds its own rows.
TEST(Record, EveryUnitLeavesOneRowAndASecondRunAppends) {
    sim::UnitConfig silent;
    silent.silent = true;
    sim::UnitConfig nak;
    nak.wrongAckTries[3] = {1, 2};
    sim::UnitConfig current;
    current.version = 6;
    sim::UnitConfig r13;
    r13.identityCode = 0x701A365A;
    r13.firmware = 150;
    Units u({{}, silent, nak, current, r13});
    ASSERT_TRUE(u.started);
    const std::string record = u.dir.Path() + "/line1.sqlite";
    const RunResult r =
        RunProgram(kCli, {"-p", u.Ports(), "--only-newer", "--json", "--record", record, u.file});
    EXPECT_EQ(r.status, 7) << r.err;
    for (const Json& e : JsonLines(r.out)) {
        if (e["event"].text == "done") {
            EXPECT_EQ(e["recorded"].kind, Json::Kind::Bool);
            EXPECT_TRUE(e["recorded"].boolean);
        }
    }

    struct Expected {
        const char* outcome;
        int status;
        bool unitKnown;
        bool failedBlock;
    };
    const Expected expected[] = {{"loaded", 0, true, false},
                                 {"unit_refused", 4, false, false},
                                 {"load_failed", 7, true, true},
                                 {"already_current", 0, true, false},
                                 {"file_refused", 5, true, false}};
    std::vector<Json> rows = History(record);
    ASSERT_EQ(rows.size(), u.units.size());
    const std::string sha = Sha256Hex(u.program);
    for (std::size_t i = 0; i < u.units.size(); ++i) {
        SCOPED_TRACE(expected[i].outcome);
        const Json& row = RowOf(rows, u.units[i]->DevicePath());
        EXPECT_EQ(row["outcome"].text, expected[i].outcome);
        EXPECT_EQ(row["exit_status"].number, expected[i].status);
        EXPECT_EQ(row["run_id"].text, rows[0]["run_id"].text) << "one run";
        EXPECT_EQ(row["port"].text, u.units[i]->DevicePath());
        EXPECT_EQ(row["file_name"].text, "BRNR15M_V6.BIN");
        EXPECT_EQ(row["file_sha256"].text, sha);
        EXPECT_EQ(row["tries"].number, 1);
        EXPECT_EQ(row["unit_model"].kind,
                  expected[i].unitKnown ? Json::Kind::String : Json::Kind::Null);
        EXPECT_EQ(row["failed_block"].kind,
                  expected[i].failedBlock ? Json::Kind::Number : Json::Kind::Null);
        EXPECT_EQ(row["adapter"].kind, Json::Kind::Null) << "no adapter is known: NULL, not \"-\"";
        EXPECT_EQ(row["started_at"].text.size(), 24u) << row["started_at"].text;
    }
    EXPECT_EQ(RowOf(rows, u.units[2]->DevicePath())["failed_block"].number, 3);
    EXPECT_EQ(RowOf(rows, u.units[0]->DevicePath())["unit_version"].number, 5);
    EXPECT_EQ(RowOf(rows, u.units[0]->DevicePath())["file_version"].number, 6);

    const RunResult again = RunProgram(
        kCli, {"-p", u.units[0]->DevicePath(), "-q", "--yes", "--record", record, u.file});
    EXPECT_EQ(again.status, 0) << again.err;
    rows = History(record);
    ASSERT_EQ(rows.size(), u.units.size() + 1);
    EXPECT_NE(rows.back()["run_id"].text, rows.front()["run_id"].text);
    EXPECT_EQ(History(record, {"--outcome", "loaded"}).size(), 2u);
    EXPECT_EQ(History(record, {"--port", u.units[2]->DevicePath()}).size(), 1u);
    EXPECT_EQ(History(record, {"--since", "2999-01-01"}).size(), 0u);

    const RunResult stats = RunProgram(kCli, {"--history", "--stats", "--record", record});
    EXPECT_EQ(stats.status, 0);
    EXPECT_TRUE(HasLine(stats.out, "rows: 6")) << stats.out;
    const RunResult csv = RunProgram(kCli, {"--history", "--csv", "--record", record});
    EXPECT_EQ(Lines(csv.out).size(), 7u) << "a header and a line per row";
    EXPECT_EQ(csv.out.rfind("run_id,row_number,started_at,", 0), 0u);
}

// A record that cannot be kept stops the run before any port is opened.
TEST(Record, ARecordThatCannotBeKeptIsRefusedBeforeAnyPortOpens) {
    Units u(std::vector<sim::UnitConfig>(1));
    ASSERT_TRUE(u.started);
    const std::string text = u.dir.Path() + "/notes.txt";
    std::ofstream(text) << "not a database\n";
    const std::string foreign = u.dir.Path() + "/other.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE inventory(item TEXT)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string newer = u.dir.Path() + "/newer.sqlite";
    ASSERT_EQ(RunProgram(kCli, {"--history", "--record", newer}).status, 2)
        << "not made by reading";
    {
        // Ours, but of a schema this program does not know yet.
        const RunResult made =
            RunProgram(kCli, {"-p", u.dir.Path() + "/none", "-q", "--record", newer, u.file});
        EXPECT_EQ(made.status, 3);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string underAFile = text + "/record.sqlite";
    for (const std::string& target : {text, foreign, newer, underAFile}) {
        SCOPED_TRACE(target);
        std::ifstream before(target, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(before)),
                                std::istreambuf_iterator<char>());
        const RunResult r =
            RunProgram(kCli, {"-p", u.units[0]->DevicePath(), "--record", target, u.file});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("tolvane-cli: no record can be kept: ", 0), 0u) << r.err;
        EXPECT_EQ(u.units[0]->Snapshot().identityRequests, 0) << "no port was opened";
        std::ifstream after(target, std::ios::binary);
        EXPECT_EQ(
            std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()),
            bytes)
            << "left as it was";
    }
}

// A row that can be stored nowhere (here: another program holds the file
// locked for longer than the loader waits) is said on the unit's line and in
// JSON, and a run that loaded everything ends with 8.
TEST(Record, ALoadWhoseRowCannotBeStoredEndsWithEight) {
    Units u(std::vector<sim::UnitConfig>(1));
    ASSERT_TRUE(u.started);
    const std::string record = u.dir.Path() + "/held.sqlite";
    ASSERT_EQ(
        RunProgram(kCli, {"-p", u.dir.Path() + "/none", "-q", "--record", record, u.file}).status,
        3);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(record.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const RunResult r =
        RunProgram(kCli, {"-p", u.units[0]->DevicePath(), "--json", "--record", record, u.file});
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(u.units[0]->MemoryImage(0, u.program.size()), u.program) << "the load went on";
    const std::vector<Json> events = JsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"].text, "done");
    EXPECT_EQ(events.back()["outcome"].text, "loaded");
    EXPECT_FALSE(events.back()["recorded"].boolean);
    EXPECT_NE(r.err.find("tolvane-cli: not recorded: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tolvane::test
