// tolvane-cli keeping its record in an SQLite file, run as a process against
// simulated units, and the record read back with --history.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "Json.h"
#include "Output.h"
#include "Process.h"
#include "image/Sha256.h"
#include "sim/SimUnit.h"
#include "support/ImageFiles.h"

namespace tolvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;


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
    const std::string damaged = u.dir.Path() + "/damaged.sqlite";
    {
        // Ours, with a row; then its second page overwritten.
        ASSERT_EQ(
            RunProgram(kCli, {"-p", u.dir.Path() + "/none", "-q", "--record", damaged, u.file})
                .status,
            3);
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char header[18] = {};
        file.read(reinterpret_cast<char*>(header), sizeof header);
        const std::size_t pageSize = header[16] == 0 && header[17] == 1
                                         ? 65536u
                                         : static_cast<std::size_t>(header[16]) << 8 | header[17];
        ASSERT_GE(pageSize, 512u);
        file.seekp(static_cast<std::streamoff>(pageSize));
        file << std::string(pageSize, 'Z');
        ASSERT_TRUE(file.good());
    }
    const std::string underAFile = text + "/record.sqlite";
    for (const std::string& target : {text, foreign, newer, damaged, underAFile}) {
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

// A row that can be stored nowhere (here: another program takes the file
// and holds it locked for longer than the loader waits, once the unit's load
// has begun) is said on the unit's line and in JSON, and a run that loaded
// everything ends with 8.
TEST(Record, ALoadWhoseRowCannotBeStoredEndsWithEight) {
    const TempDir folder;
    const std::string record = folder.Path() + "/held.sqlite";
    sqlite3* db = nullptr;
    sim::UnitConfig locking;
    locking.onStartFrame = [&] {
        if (db == nullptr && sqlite3_open(record.c_str(), &db) == SQLITE_OK) {
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        }
    };
    Units u({locking});
    ASSERT_TRUE(u.started);
    const RunResult r =
        RunProgram(kCli, {"-p", u.units[0]->DevicePath(), "--json", "--record", record, u.file});
    ASSERT_NE(db, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(u.units[0]->MemoryImage(0, u.program.size()), u.program) << "the load went on";
    const std::vector<Json> events = JsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"].text, "done");
    EXPECT_EQ(events.back()["outcome"].text, "loaded");
    EXPECT_FALSE(events.back()["recorded"].boolean);
    EXPECT_NE(events.back()["record_problem"].text.find("locked"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tolvane-cli: not recorded: "), std::string::npos) << r.err;
}

// The record file removed, or replaced by another file (here a copy of
// itself), while a station runs: the row of the unit under load then, and of
// the next unit, go nowhere else; their done says "recorded": false with the
// reason, and the station ends with 8.
TEST(Record, ARecordFileRemovedOrReplacedUnderAStationRecordsNothingFalse) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        const TempDir folder;
        const std::string record = folder.Path() + "/line.sqlite";
        std::atomic<bool> swapped{false};
        std::string copy;
        sim::UnitConfig swapping;
        swapping.onStartFrame = [&] {
            if (swapped || std::rename(record.c_str(), (record + ".old").c_str()) != 0) {
                return;
            }
            std::ifstream in(record + ".old", std::ios::binary);
            copy.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (replace) {
                std::ofstream(record, std::ios::binary) << copy;
            }
            swapped = true;
        };
        Units u({swapping});
        ASSERT_TRUE(u.started);
        sim::SimUnit& unit = *u.units[0];
        Process station(kCli, {"--station", "--yes", "-p", unit.DevicePath(), "--json", "--record",
                               record, u.file});
        ASSERT_TRUE(station.Started());
        ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().endFrames == 1; }));
        // The next unit: taken off, another put on.
        unit.SetOnBench(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        unit.SetOnBench(true);
        ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().endFrames == 2; }));
        unit.SetOnBench(false);
        ::kill(station.Pid(), SIGINT);
        ASSERT_TRUE(station.Wait());
        EXPECT_EQ(station.ExitStatus(), 8) << station.Err();
        EXPECT_TRUE(swapped);
        int unrecorded = 0;
        for (const Json& e : JsonLines(station.Out())) {
            if (e["event"].text == "done") {
                EXPECT_EQ(e["outcome"].text, "loaded");
                EXPECT_FALSE(e["recorded"].boolean);
                EXPECT_NE(
                    e["record_problem"].text.find("was removed or replaced since it was opened"),
                    std::string::npos)
                    << e["record_problem"].text;
                ++unrecorded;
            }
        }
        EXPECT_EQ(unrecorded, 2) << station.Out();
        std::ifstream now(record, std::ios::binary);
        EXPECT_EQ(now.good(), replace) << "never made again";
        if (replace) {
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)),
                                  std::istreambuf_iterator<char>()),
                      copy)
                << "the other file is left as it is";
        }
    }
}

// A station's unit that answers current right after a load has a row of its
// own and no done of its own: when that row cannot be stored either, its
// port's line says so. (The port is a link pointed at the unit that answers
// next; the record file is gone from the first load's start frame on.)
TEST(Record, AStationSaysWhenTheRowOfAUnitThatAnsweredCurrentAfterALoadIsNotRecorded) {
    const TempDir folder;
    const std::string record = folder.Path() + "/line.sqlite";
    sim::UnitConfig removing;
    removing.onStartFrame = [&] { std::rename(record.c_str(), (record + ".old").c_str()); };
    sim::UnitConfig restarted;
    restarted.version = 6;  // the file's
    Units u({removing, restarted});
    ASSERT_TRUE(u.started);
    const std::string link = folder.Path() + "/usb-Maker_Adapter_S1-if00-port0";
    auto pointAt = [&](std::size_t unit) {
        return PointLinkAt(link, u.units[unit]->DevicePath());
    };
    ASSERT_TRUE(pointAt(0));
    Process station(kCli, {"--station", "--yes", "-p", link, "--record", record, u.file});
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(WaitFor([&] { return u.units[0]->Snapshot().endFrames == 1; }));
    const int looked = u.units[0]->Snapshot().identityRequests;
    ASSERT_TRUE(WaitFor([&] { return u.units[0]->Snapshot().identityRequests > looked; }));
    ASSERT_TRUE(pointAt(1));
    u.units[0]->SetOnBench(false);
    ASSERT_TRUE(WaitFor([&] { return u.units[1]->Snapshot().versionRequests >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(station.Pid(), SIGINT);
    ASSERT_TRUE(station.Wait());
    EXPECT_EQ(station.ExitStatus(), 8) << station.Err();
    int loadedLine = 0;
    int restartLine = 0;
    for (const std::string& line : Lines(station.Err())) {
        if (line.rfind(link + ": not recorded: ", 0) != 0 ||
            line.find("was removed or replaced since it was opened") == std::string::npos) {
            continue;
        }
        const std::string said = " (the unit that answered current right after a load)";
        const bool restart = line.size() > said.size() &&
                             line.compare(line.size() - said.size(), said.size(), said) == 0;
        (restart ? restartLine : loadedLine) += 1;
    }
    EXPECT_EQ(loadedLine, 1) << station.Err();
    EXPECT_EQ(restartLine, 1) << station.Err();
}

// Texts from the unit reach the summary table by the one rule for text from
// outside: a control byte in a unit's version text is shown escaped.
TEST(Record, TheSummaryTableEscapesAUnitsControlBytes) {
    sim::UnitConfig odd;
    odd.versionText = std::string("R1\x1b[2J", 6);
    Units u({odd, {}});
    ASSERT_TRUE(u.started);
    const RunResult r = RunProgram(kCli, {"-p", u.Ports(), "--yes", u.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
    bool shown = false;
    for (const std::string& line : Lines(r.err)) {
        shown = shown || (line.find(u.units[0]->DevicePath()) == 0 &&
                          line.find("R1\\x1b[2J / 5") != std::string::npos);
    }
    EXPECT_TRUE(shown) << r.err;
}

// The operator and the station are named in every row: by --operator and
// --station-name, else by TOLVANE_OPERATOR and TOLVANE_STATION_NAME.
TEST(Record, EveryRowNamesTheOperatorAndTheStation) {
    Units u(std::vector<sim::UnitConfig>(2));
    ASSERT_TRUE(u.started);
    const std::string record = u.dir.Path() + "/audit.sqlite";
    EXPECT_EQ(RunProgram(kCli, {"-p", u.Ports(), "-q", "--operator", "Ana Ruiz", "--station-name",
                                "Bench 4", "--record", record, u.file})
                  .status,
              0);
    Process::Options env;
    env.setEnv = {{"TOLVANE_OPERATOR", "Jo Lind"}, {"TOLVANE_STATION_NAME", "Bench 7"}};
    EXPECT_EQ(
        RunProgram(kCli, {"-p", u.Ports(), "-q", "--yes", "--record", record, u.file}, env).status,
        0);
    const std::vector<Json> rows = History(record);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["operator"].text, i < 2 ? "Ana Ruiz" : "Jo Lind");
        EXPECT_EQ(rows[i]["station"].text, i < 2 ? "Bench 4" : "Bench 7");
    }
}

// A kill in the middle of a load leaves the unit's row, read back as
// interrupted.
TEST(Record, AKillMidLoadLeavesAnInterruptedRow) {
    const TempDir folder;
    const std::string record = folder.Path() + "/killed.sqlite";
    std::atomic<pid_t> pid{0};
    sim::UnitConfig killed;
    killed.onStartFrame = [&] {
        if (pid != 0) {
            ::kill(pid, SIGKILL);
        }
    };
    Units u({killed});
    ASSERT_TRUE(u.started);
    Process run(kCli, {"-p", u.units[0]->DevicePath(), "-q", "--record", record, u.file});
    ASSERT_TRUE(run.Started());
    pid = run.Pid();
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(run.ExitStatus(), 128 + SIGKILL);
    const std::vector<Json> rows = History(record);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["outcome"].text, "interrupted");
    EXPECT_EQ(rows[0]["port"].text, u.units[0]->DevicePath());
    EXPECT_EQ(rows[0]["ended_at"].kind, Json::Kind::Null);
    EXPECT_EQ(rows[0]["failed_block"].kind, Json::Kind::Null) << "no block was on the line";

    // Killed seconds into its blocks: the row tells how far the load had come
    // (noted every few seconds), never further than the unit got.
    sim::UnitConfig slow;
    slow.ackDelayMs = 5;
    Units v({slow});
    ASSERT_TRUE(v.started);
    const std::string later = folder.Path() + "/killed-later.sqlite";
    Process loading(kCli, {"-p", v.units[0]->DevicePath(), "-q", "--record", later, v.file});
    ASSERT_TRUE(loading.Started());
    ASSERT_TRUE(WaitFor([&] { return !v.units[0]->Snapshot().blockFrames.empty(); }));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ::kill(loading.Pid(), SIGKILL);
    ASSERT_TRUE(loading.Wait());
    const std::size_t received = v.units[0]->Snapshot().blockFrames.size();
    ASSERT_LT(received, v.program.size() / 128) << "the load ended before the kill";
    const std::vector<Json> cut = History(later);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0]["outcome"].text, "interrupted");
    ASSERT_EQ(cut[0]["failed_block"].kind, Json::Kind::Number) << later;
    EXPECT_GT(cut[0]["failed_block"].number, 0);
    EXPECT_LT(cut[0]["failed_block"].number, static_cast<double>(received));
    EXPECT_LT(cut[0]["blocks_written"].number, cut[0]["failed_block"].number + 1);
}

// A password given in the record's address works, but is never shown: not
// in the process list while the program runs, not in its messages, its JSON,
// its retry command or its rows. An address that does not parse is refused
// before any port opens, without quoting it.
TEST(Record, APasswordInTheAddressIsNeverShown) {
    const std::string password = "Pw4Audit7x";
    const TempDir folder;
    const std::string spool = folder.Path() + "/spool.sqlite";
    const std::string json = folder.Path() + "/events.json";
    std::atomic<pid_t> pid{0};
    std::string cmdline;
    sim::UnitConfig watched;
    watched.onStartFrame = [&] {
        std::ifstream in("/proc/" + std::to_string(pid.load()) + "/cmdline", std::ios::binary);
        cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    Units u({watched});
    ASSERT_TRUE(u.started);
    const std::string uri = "postgresql://tolvane:" + password + "@127.0.0.1:9/tolvane";
    // A port that is not there fails, so the run ends with its retry command.
    Process run(kCli, {"-p", u.units[0]->DevicePath() + "," + folder.Path() + "/none", "--record",
                       uri, "--record-spool", spool, "--json-file", json, u.file});
    ASSERT_TRUE(run.Started());
    pid = run.Pid();
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(run.ExitStatus(), 3) << run.Err();
    EXPECT_EQ(u.units[0]->Snapshot().endFrames, 1) << "the address works";
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(password), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("postgresql://tolvane:***@127.0.0.1:9/tolvane"), std::string::npos)
        << cmdline;
    EXPECT_EQ(run.Err().find(password), std::string::npos) << run.Err();
    EXPECT_EQ(run.Out().find(password), std::string::npos) << run.Out();
    EXPECT_TRUE(HasLine(run.Err(),
                        "tolvane-cli: a password in the record's address is seen by others on "
                        "this machine; keep it in a password file (~/.pgpass or PGPASSFILE) "
                        "instead"))
        << run.Err();
    EXPECT_NE(run.Err().find(" --record 'postgresql://tolvane:***@127.0.0.1:9/tolvane' "),
              std::string::npos)
        << "the retry line: " << run.Err();
    std::ifstream events(json);
    const std::string eventText((std::istreambuf_iterator<char>(events)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(eventText.find(password), std::string::npos);
    bool retried = false;
    for (const Json& e : JsonLines(eventText)) {
        if (e["event"].text == "summary") {
            retried =
                e["retry_command"].text.find("postgresql://tolvane:***@") != std::string::npos;
            EXPECT_EQ(e["waiting"].number, 2);
            EXPECT_EQ(e["set_aside"].number, 0);
        }
    }
    EXPECT_TRUE(retried) << eventText;
    const RunResult rows = RunProgram(kCli, {"--history", "--json", "--record", spool});
    EXPECT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(Lines(rows.out).size(), 2u);
    EXPECT_EQ(rows.out.find(password), std::string::npos);

    for (const std::string& bad : {"postgresql://tolvane:" + password + "@[::1/tolvane",
                                   "postgresql://tolvane:" + password + "%zz@localhost/tolvane"}) {
        SCOPED_TRACE(bad);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-p", u.units[0]->DevicePath(), "--json", "--record", bad,
                                       "--record-spool", spool, u.file},
              std::vector<std::string>{"--history", "--record", bad}}) {
            const int before = u.units[0]->Snapshot().identityRequests;
            const RunResult r = RunProgram(kCli, args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(u.units[0]->Snapshot().identityRequests, before) << "no port was opened";
            EXPECT_NE(r.err.find("the line's database cannot be reached by that address: "),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
        }
    }
}

}  // namespace
}  // namespace tolvane::test
