// tolvane-cli recording into a line's PostgreSQL database (a real server of
// the test's own on a Unix socket), the station's spool first.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "Json.h"
#include "Output.h"
#include "Process.h"
#include "sim/SimUnit.h"
#include "support/ImageFiles.h"
#include "support/PgServer.h"

namespace tolvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;


// The line's database, and a program image for the units.
struct Line {
    Line() {
        started = server.Start(why);
        ProgramImage shape;
        shape.erasedShare = 0.95;
        file = dir.Write("BRNR15M_V6.BIN", MakeProgramImage(shape));
    }
    // The rows the line's database holds, read back through --history.
    std::vector<Json> Rows() const {
        const RunResult r = RunProgram(kCli, {"--history", "--json", "--record", server.Uri()});
        std::vector<Json> rows;
        for (const std::string& line : Lines(r.out)) {
            std::string error;
            if (const auto row = ParseJson(line, error)) {
                rows.push_back(*row);
            }
        }
        return rows;
    }
    PgServer server;
    std::string why;
    bool started = false;
    TempDir dir;
    std::string file;
};

// Three stations record at once; each row is there once.
TEST(RecordLine, ThreeStationsRecordAtOnceAndEveryRowIsThereOnce) {
    Line line;
    ASSERT_TRUE(line.started) << line.why;
    std::vector<std::unique_ptr<sim::SimUnit>> units;
    std::vector<std::unique_ptr<Process>> stations;
    for (int i = 0; i < 3; ++i) {
        std::string ports;
        for (int k = 0; k < 2; ++k) {
            units.push_back(std::make_unique<sim::SimUnit>());
            ASSERT_TRUE(units.back()->Start());
            ports += (ports.empty() ? "" : ",") + units.back()->DevicePath();
        }
        stations.push_back(std::make_unique<Process>(
            kCli, std::vector<std::string>{
                      "-p", ports, "-q", "--record", line.server.Uri(), "--record-spool",
                      line.dir.Path() + "/spool" + std::to_string(i) + ".sqlite", line.file}));
    }
    for (auto& s : stations) {
        ASSERT_TRUE(s->Wait());
        EXPECT_EQ(s->ExitStatus(), 0) << s->Err();
        EXPECT_EQ(s->Err().find("wait in"), std::string::npos) << s->Err();
    }
    const std::vector<Json> rows = line.Rows();
    EXPECT_EQ(rows.size(), 6u);
    std::set<std::string> keys;
    for (const Json& r : rows) {
        EXPECT_EQ(r["outcome"].text, "loaded");
        keys.insert(r["run_id"].text + "/" + std::to_string(r["row_number"].number));
    }
    EXPECT_EQ(keys.size(), 6u) << "three runs, two rows each";
}

// The server stops in the middle of a station's day: the loads go on, the
// rows wait in the station's spool, and once the server is back each is sent,
// once, in order.
TEST(RecordLine, AServerThatStopsDelaysTheRowsAndLosesNone) {
    Line line;
    ASSERT_TRUE(line.started) << line.why;
    sim::SimUnit unit;
    ASSERT_TRUE(unit.Start());
    const std::string spool = line.dir.Path() + "/spool.sqlite";
    Process station(kCli, {"--station", "--yes", "-p", unit.DevicePath(), "-q", "--record",
                           line.server.Uri(), "--record-spool", spool, line.file});
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().endFrames == 1; }));
    ASSERT_TRUE(WaitFor([&] { return line.Rows().size() == 1; })) << "sent at once";

    ASSERT_TRUE(line.server.Stop(line.why)) << line.why;
    for (int n = 2; n <= 3; ++n) {
        // The next unit: taken off, another put on.
        unit.SetOnBench(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        unit.SetOnBench(true);
        ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().endFrames == n; }))
            << "unit " << n << " is loaded while the server is down";
    }
    ASSERT_TRUE(line.server.Start(line.why)) << line.why;
    EXPECT_TRUE(WaitFor([&] { return line.Rows().size() == 3; }, 20000))
        << "the spool is sent once the server is back";
    unit.SetOnBench(false);
    ::kill(station.Pid(), SIGINT);
    ASSERT_TRUE(station.Wait(20000));
    EXPECT_EQ(station.ExitStatus(), 0) << station.Err();
    const std::vector<Json> rows = line.Rows();
    ASSERT_EQ(rows.size(), 3u) << "nothing twice";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["row_number"].number, static_cast<double>(i + 1)) << "in order";
        EXPECT_EQ(rows[i]["outcome"].text, "loaded");
    }
}

// A line's database that cannot be reached, or refuses the station, never
// holds up a load; the rows wait in the spool and the end says why. One whose
// tables are not ours stops the run before any port opens.
TEST(RecordLine, AnUnreachableOrRefusingDatabaseNeverHoldsUpALoad) {
    Line line;
    ASSERT_TRUE(line.started) << line.why;
    struct Case {
        const char* name;
        std::string uri;
        const char* said;
    };
    const Case cases[] = {
        {"WrongPassword", line.server.Uri("tolvane", "wrong"), "password authentication failed"},
        {"NothingListens", "postgresql://tolvane:secret@127.0.0.1:9/tolvane", "cannot connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimUnit unit;
        ASSERT_TRUE(unit.Start());
        const std::string spool = line.dir.Path() + "/" + c.name + ".sqlite";
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = RunProgram(kCli, {"-p", unit.DevicePath(), "-q", "--record", c.uri,
                                              "--record-spool", spool, line.file});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(unit.Snapshot().endFrames, 1) << "loaded";
        EXPECT_NE(r.err.find("1 rows wait in " + spool + " for the line's database"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << "no password in a message";
        EXPECT_LT(seconds, 30.0) << "bounded";
    }
    std::string why;
    ASSERT_TRUE(line.server.Admin("tolvane", "CREATE TABLE loads (item text)", why)) << why;
    sim::SimUnit unit;
    ASSERT_TRUE(unit.Start());
    const RunResult refused =
        RunProgram(kCli, {"-p", unit.DevicePath(), "-q", "--record", line.server.Uri(),
                          "--record-spool", line.dir.Path() + "/refused.sqlite", line.file});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(unit.Snapshot().identityRequests, 0) << "no port was opened";
    EXPECT_NE(refused.err.find("the line's database is refused"), std::string::npos) << refused.err;
}

// A row the line's database refuses (here by a CHECK the line added) is set
// aside with the database's reason, the rows behind it arrive, and the run
// ends with 8 and says so; --set-aside lists the row, and once the line
// takes it again --resend-set-aside sends it. Every row is there once.
TEST(RecordLine, ARefusedRowIsSetAsideAndTheRowsBehindItArrive) {
    Line line;
    ASSERT_TRUE(line.started) << line.why;
    const std::string spool = line.dir.Path() + "/spool.sqlite";
    const std::string uri = line.server.Uri();
    const std::vector<std::string> record = {"--record", uri, "--record-spool", spool};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), record.begin(), record.end());
        return args;
    };
    // A first row makes the line's table; then the line refuses one version text.
    ASSERT_EQ(RunProgram(kCli, with({"-p", line.dir.Path() + "/none", "-q", line.file})).status, 3);
    ASSERT_EQ(line.Rows().size(), 1u);
    std::string why;
    ASSERT_TRUE(line.server.Admin(
        "tolvane",
        "ALTER TABLE loads ADD CONSTRAINT no_bad_unit CHECK (unit_version_text <> 'BAD001')", why))
        << why;

    sim::UnitConfig bad;
    bad.versionText = "BAD001";
    std::vector<std::unique_ptr<sim::SimUnit>> units;
    std::string ports;
    for (const sim::UnitConfig& c : {sim::UnitConfig{}, bad, sim::UnitConfig{}}) {
        units.push_back(std::make_unique<sim::SimUnit>(c));
        ASSERT_TRUE(units.back()->Start());
        ports += (ports.empty() ? "" : ",") + units.back()->DevicePath();
    }
    const std::string json = line.dir.Path() + "/run.json";
    const RunResult run = RunProgram(kCli, with({"-p", ports, "--json-file", json, line.file}));
    EXPECT_EQ(run.status, 8) << run.err;
    std::string shown = uri;
    shown.replace(shown.find(":secret@"), 8, ":***@");
    EXPECT_TRUE(HasLine(run.err,
                        "tolvane-cli: 1 rows were set aside: the line's database "
                        "refused them (list them: tolvane-cli --record '" +
                            shown + "' --set-aside; send them again: --resend-set-aside)"))
        << run.err;
    std::ifstream events(json);
    const std::string eventText((std::istreambuf_iterator<char>(events)),
                                std::istreambuf_iterator<char>());
    const std::vector<Json> all = JsonLines(eventText);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["event"].text, "summary");
    EXPECT_EQ(all.back()["exit_status"].number, 8);
    EXPECT_EQ(all.back()["set_aside"].number, 1);
    EXPECT_EQ(all.back()["waiting"].number, 0);
    std::vector<Json> rows = line.Rows();
    ASSERT_EQ(rows.size(), 3u) << "the rows behind the refused one arrived";
    for (const Json& r : rows) {
        EXPECT_NE(r["unit_version_text"].text, "BAD001");
    }

    const RunResult listed = RunProgram(kCli, with({"--set-aside", "--json"}));
    EXPECT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> objects = Lines(listed.out);
    ASSERT_EQ(objects.size(), 1u) << listed.out;
    std::string error;
    const auto aside = ParseJson(objects[0], error);
    ASSERT_TRUE(aside.has_value()) << error;
    EXPECT_EQ((*aside)["port"].text, units[1]->DevicePath());
    EXPECT_EQ((*aside)["outcome"].text, "loaded");
    EXPECT_NE((*aside)["reason"].text.find("no_bad_unit"), std::string::npos)
        << "the server's reason: " << (*aside)["reason"].text;
    const RunResult table = RunProgram(kCli, with({"--set-aside"}));
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(units[1]->DevicePath()), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("no_bad_unit"), std::string::npos) << table.out;

    const RunResult refusedAgain = RunProgram(kCli, with({"--resend-set-aside"}));
    EXPECT_EQ(refusedAgain.status, 8) << refusedAgain.err;
    EXPECT_TRUE(HasLine(refusedAgain.err,
                        "tolvane-cli: 1 set-aside rows queued again; 0 rows sent, 1 set aside "
                        "again, 0 wait in " +
                            spool))
        << refusedAgain.err;

    ASSERT_TRUE(line.server.Admin("tolvane", "ALTER TABLE loads DROP CONSTRAINT no_bad_unit", why))
        << why;
    const RunResult resent = RunProgram(kCli, with({"--resend-set-aside"}));
    EXPECT_EQ(resent.status, 0) << resent.err;
    EXPECT_TRUE(HasLine(resent.err,
                        "tolvane-cli: 1 set-aside rows queued again; 1 rows sent, 0 "
                        "set aside again, 0 wait in " +
                            spool))
        << resent.err;
    rows = line.Rows();
    ASSERT_EQ(rows.size(), 4u);
    std::set<std::string> keys;
    int bads = 0;
    for (const Json& r : rows) {
        keys.insert(r["run_id"].text + "/" + std::to_string(r["row_number"].number));
        bads += r["unit_version_text"].text == "BAD001" ? 1 : 0;
    }
    EXPECT_EQ(keys.size(), 4u) << "each row once";
    EXPECT_EQ(bads, 1);
    const RunResult none = RunProgram(kCli, with({"--set-aside", "--json"}));
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");

    // One unit: its done (0) comes before the line's rows are counted, so a
    // record object follows it with what was set aside and the status the
    // process ends with. (NOT VALID: the row resent above stays.)
    ASSERT_TRUE(line.server.Admin("tolvane",
                                  "ALTER TABLE loads ADD CONSTRAINT no_bad_unit CHECK "
                                  "(unit_version_text <> 'BAD001') NOT VALID",
                                  why))
        << why;
    const RunResult one =
        RunProgram(kCli, with({"-p", units[1]->DevicePath(), "--json", line.file}));
    EXPECT_EQ(one.status, 8) << one.err;
    const std::vector<Json> said = JsonLines(one.out);
    ASSERT_GE(said.size(), 2u) << one.out;
    const Json& done = said[said.size() - 2];
    EXPECT_EQ(done["event"].text, "done");
    EXPECT_EQ(done["exit_status"].number, 0);
    EXPECT_EQ(said.back()["event"].text, "record");
    EXPECT_EQ(said.back()["waiting"].number, 0);
    EXPECT_EQ(said.back()["set_aside"].number, 1);
    EXPECT_EQ(said.back()["exit_status"].number, one.status);

    // A file is no line's database: nothing is ever set aside there.
    for (const char* option : {"--set-aside", "--resend-set-aside"}) {
        const RunResult file = RunProgram(kCli, {option, "--record", spool});
        EXPECT_EQ(file.status, 2) << option;
        EXPECT_NE(file.err.find("is a file, not a line's database"), std::string::npos) << file.err;
    }
}

// A process killed mid-load leaves its row under way in the spool; the next
// run sends it to the line's database as interrupted, once.
TEST(RecordLine, AKilledRunsRowReachesTheLineOnceAsInterrupted) {
    Line line;
    ASSERT_TRUE(line.started) << line.why;
    const std::string spool = line.dir.Path() + "/spool.sqlite";
    std::atomic<pid_t> pid{0};
    sim::UnitConfig killed;
    killed.onStartFrame = [&] {
        if (pid != 0) {
            ::kill(pid, SIGKILL);
        }
    };
    sim::SimUnit unit(killed);
    ASSERT_TRUE(unit.Start());
    Process run(kCli, {"-p", unit.DevicePath(), "-q", "--record", line.server.Uri(),
                       "--record-spool", spool, line.file});
    ASSERT_TRUE(run.Started());
    pid = run.Pid();
    ASSERT_TRUE(run.Wait());
    ASSERT_EQ(run.ExitStatus(), 128 + SIGKILL);
    EXPECT_TRUE(line.Rows().empty()) << "a row under way is not sent";

    for (int next = 1; next <= 2; ++next) {
        SCOPED_TRACE(next);
        EXPECT_EQ(RunProgram(kCli, {"-p", line.dir.Path() + "/none", "-q", "--record",
                                    line.server.Uri(), "--record-spool", spool, line.file})
                      .status,
                  3);
        const std::vector<Json> rows = line.Rows();
        ASSERT_EQ(rows.size(), 1u + static_cast<std::size_t>(next));
        int interrupted = 0;
        for (const Json& r : rows) {
            if (r["outcome"].text == "interrupted") {
                ++interrupted;
                EXPECT_EQ(r["port"].text, unit.DevicePath());
                EXPECT_EQ(r["ended_at"].kind, Json::Kind::Null);
            }
        }
        EXPECT_EQ(interrupted, 1);
    }
}

}  // namespace
}  // namespace tolvane::test
