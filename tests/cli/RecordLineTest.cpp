// tolvane-cli recording into a line's PostgreSQL database (a real server of
// the test's own on a Unix socket), the station's spool first.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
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

const std::string kCli = TOLVANE_CLI_EXE;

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

}  // namespace
}  // namespace tolvane::test
