// tolvane-cli with several simulated units at once, the station, the
// inventory and the file check, run as processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "Json.h"
#include "Output.h"
#include "Process.h"
#include "sim/SimUnit.h"
#include "support/ImageFiles.h"

namespace tolvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kCli = TOLVANE_CLI_EXE;

bool HasLine(const std::string& text, const std::string& wanted) {
    const auto lines = Lines(text);
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

template <typename Pred>
bool WaitFor(Pred done, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What one unit of the bench is, and how its run must end.
struct UnitCase {
    const char* name;
    sim::UnitConfig config;
    int status;
    const char* outcome;
    bool wholeImage;  // the memory equals the file at the end
};

sim::UnitConfig Config(void (*shape)(sim::UnitConfig&)) {
    sim::UnitConfig c;
    shape(c);
    return c;
}

// An R15 program (version 6) whose every block is sent, so that block 5 exists.
struct Fleet {
    explicit Fleet(const std::vector<UnitCase>& cases) {
        ProgramImage shape;
        shape.erasedShare = 0.0;  // block 5 holds data
        program = MakeProgramImage(shape);
        file = dir.Write("BRNR15M_V6.BIN", program);
        for (const UnitCase& c : cases) {
            units.push_back(std::make_unique<sim::SimUnit>(c.config));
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

// Each unit's fault stays its own: the others load as if alone.
TEST(Fleet, EachUnitHasItsOwnOutcomeAndTheOthersAreUnaffected) {
    const std::vector<UnitCase> cases = {
        {"good", {}, 0, "loaded", true},
        {"silent", Config([](sim::UnitConfig& c) { c.silent = true; }), 4, "unit_refused", false},
        {"nakTwice", Config([](sim::UnitConfig& c) {
             c.wrongAckTries[5] = {1, 2};
         }),
         7, "load_failed", false},
        {"unplugged", Config([](sim::UnitConfig& c) { c.closeAfterBlocks = 10; }), 7, "load_failed",
         false},
        {"refusedModel", Config([](sim::UnitConfig& c) {
             c.identityCode = 0x701A365A;  // an R13 unit: the R15 file is not for it
             c.firmware = 150;
         }),
         5, "file_refused", false},
        {"upToDate", Config([](sim::UnitConfig& c) { c.version = 6; }), 0, "already_current",
         false},
        {"good2", {}, 0, "loaded", true},
    };
    Fleet f(cases);
    ASSERT_TRUE(f.started);
    const RunResult r = RunProgram(kCli, {"-p", f.Ports(), "--only-newer", "--json", f.file});
    EXPECT_EQ(r.status, 7) << "the highest status among the units\n" << r.err;

    const std::vector<Json> events = JsonLines(r.out);
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string device = f.units[i]->DevicePath();
        const auto done = std::find_if(events.begin(), events.end(), [&](const Json& e) {
            return e["event"].text == "done" && e["port"].text == device;
        });
        ASSERT_NE(done, events.end());
        EXPECT_EQ((*done)["exit_status"].number, cases[i].status);
        EXPECT_EQ((*done)["outcome"].text, cases[i].outcome);
        const sim::Received got = f.units[i]->Snapshot();
        if (cases[i].wholeImage) {
            EXPECT_EQ(got.endFrames, 1);
            EXPECT_EQ(got.blockFrames.size(), NonErasedBlocks(f.program));
            EXPECT_EQ(f.units[i]->MemoryImage(0, f.program.size()), f.program);
            EXPECT_EQ(got.badChecksums + got.junkBytes + got.outOfSequence, 0);
        } else {
            EXPECT_EQ(got.endFrames, 0);
        }
    }
    for (const Json& e : events) {
        EXPECT_TRUE(e["port"].kind == Json::Kind::String || e["event"].text == "summary")
            << "every event names its port";
    }
    const Json& summary = events.back();
    EXPECT_EQ(summary["event"].text, "summary");
    EXPECT_EQ(summary["exit_status"].number, 7);
    EXPECT_EQ(summary["loaded"].number, 2);
    EXPECT_EQ(summary["current"].number, 1);
    EXPECT_EQ(summary["failed"].number, 4);
    EXPECT_EQ(summary["units"].items.size(), cases.size());
}

// The summary on standard error: a row per unit with its tries, the totals,
// and a command line that retries only the units that failed.
TEST(Fleet, RetryRecoversAUnitThatFailsOnceAndTheSummaryNamesTheRest) {
    const std::vector<UnitCase> cases = {
        {"good", {}, 0, "loaded", true},
        {"failsOnce", Config([](sim::UnitConfig& c) {
             c.wrongAckTries[5] = {1, 2};
         }),
         0, "loaded", true},
        {"silent", Config([](sim::UnitConfig& c) { c.silent = true; }), 4, "unit_refused", false},
    };
    Fleet f(cases);
    ASSERT_TRUE(f.started);
    const RunResult r = RunProgram(kCli, {"-p", f.Ports(), "--retry", "1", f.file});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(f.units[1]->MemoryImage(0, f.program.size()), f.program);
    EXPECT_EQ(f.units[1]->Snapshot().startFrames.size(), 2u) << "loaded on its second try";
    EXPECT_EQ(f.units[2]->Snapshot().identityRequests, 2) << "the silent unit tried twice";

    const std::string silent = f.units[2]->DevicePath();
    EXPECT_TRUE(HasLine(r.err, silent + ": try 2 of 2 (the unit was not accepted)")) << r.err;
    EXPECT_TRUE(HasLine(r.err, silent + ": not loaded, the unit was not accepted: \"No Response\" "
                                        "(exit status 4)"))
        << r.err;
    const auto lines = Lines(r.err);
    ASSERT_GE(lines.size(), 7u);
    const std::size_t n = lines.size() - 1;  // the command line stands last
    EXPECT_EQ(lines[n - 6].rfind("PORT", 0), 0u) << lines[n - 6];
    EXPECT_EQ(lines[n - 6].find("ADAPTER"), std::string::npos) << "no adapter is known";
    EXPECT_EQ(lines[n - 5].rfind(f.units[0]->DevicePath(), 0), 0u) << "in the order given";
    const auto words = [](const std::string& line) {
        std::vector<std::string> w;
        std::istringstream in(line);
        for (std::string x; in >> x;) {
            w.push_back(x);
        }
        return w;
    };
    const std::vector<std::string> loaded = words(lines[n - 4]);
    ASSERT_EQ(loaded.size(), 10u) << lines[n - 4];
    EXPECT_EQ(std::vector<std::string>(loaded.begin() + 1, loaded.begin() + 8),
              (std::vector<std::string>{"R15", "R15v01", "/", "5", "6", "loaded", "2"}))
        << lines[n - 4];
    const std::vector<std::string> failed = words(lines[n - 3]);
    ASSERT_EQ(failed.size(), 9u) << lines[n - 3];
    EXPECT_EQ(std::vector<std::string>(failed.begin() + 1, failed.begin() + 7),
              (std::vector<std::string>{"-", "-", "-", "failed", "(4)", "2"}))
        << lines[n - 3];
    EXPECT_EQ(lines[n - 2].rfind("tolvane-cli: 2 loaded, 0 already current, 1 failed in ", 0), 0u);
    EXPECT_EQ(lines[n - 1], "Retry the units that failed:");
    EXPECT_EQ(lines[n], "  " + kCli + " -p " + silent + " --retry 1 " + f.file)
        << "the program as it was run";
}

TEST(Fleet, ExitStatusIsZeroWhenEveryUnitIsLoadedOrCurrent) {
    const std::vector<UnitCase> cases = {
        {"good", {}, 0, "loaded", true},
        {"later", Config([](sim::UnitConfig& c) { c.version = 9; }), 0, "already_current", false},
    };
    Fleet f(cases);
    ASSERT_TRUE(f.started);
    const RunResult r = RunProgram(kCli, {"-p", f.Ports(), "--only-newer", "-q", f.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(f.units[1]->Snapshot().startFrames.empty());
    EXPECT_TRUE(HasLine(r.err, f.units[1]->DevicePath() +
                                   ": not loaded, already current: unit R15, version \"R15v01\" "
                                   "/ 9; file version 6"))
        << r.err;
}

// The station: one port, three units one after another, then Ctrl-C while
// it waits for the fourth.
TEST(Fleet, StationServesUnitsOneAfterAnotherUntilInterrupted) {
    Fleet f({{"bench", {}, 0, "loaded", true}});
    ASSERT_TRUE(f.started);
    sim::SimUnit& unit = *f.units[0];
    Process p(kCli, {"--station", "-p", unit.DevicePath(), "--json", f.file});
    ASSERT_TRUE(p.Started());
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().endFrames == n; })) << "unit " << n;
        unit.SetOnBench(false);
        // Taken off once the station has asked at least once and found nobody.
        const int asked = unit.Snapshot().identityRequests;
        ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().identityRequests > asked + 1; }));
        EXPECT_EQ(unit.Snapshot().endFrames, n) << "a unit on the bench is loaded once";
        unit.SetOnBench(true);
    }
    ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().endFrames == 3; }));
    unit.SetOnBench(false);
    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(10000));
    EXPECT_EQ(p.ExitStatus(), 0) << p.Err();
    int loaded = 0;
    for (const Json& e : JsonLines(p.Out())) {
        if (e["event"].text == "done") {
            EXPECT_EQ(e["outcome"].text, "loaded");
            EXPECT_EQ(e["time"].kind, Json::Kind::String);
            ++loaded;
        }
    }
    EXPECT_EQ(loaded, 3);
    const std::vector<Json> events = JsonLines(p.Out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"].text, "summary");
    EXPECT_EQ(events.back()["loaded"].number, 3);
    EXPECT_EQ(unit.Snapshot().blockFrames.size(), 3 * NonErasedBlocks(f.program));
    EXPECT_EQ(unit.Snapshot().versionRequests, 3)
        << "waiting, the station sends identity requests only";
}

TEST(Fleet, IdentifySendsOnlyIdentityAndVersionRequests) {
    struct Case {
        const char* name;
        bool silentSecond;
        bool missingSecond;
        bool missingThird;
        int status;
    };
    const Case cases[] = {
        {"EveryPortHasAUnit", false, false, false, 0},
        {"APortWithoutUnit", true, false, false, 4},
        {"APortNotOpened", false, true, false, 3},
        {"APortNotOpenedBesideAPortWithoutUnit", true, false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UnitConfig second;
        second.silent = c.silentSecond;
        Fleet f({{"first", {}, 0, "", false}, {"second", second, 0, "", false}});
        ASSERT_TRUE(f.started);
        const std::string missing = f.dir.Path() + "/no-such-device";
        const std::string ports =
            (c.missingSecond ? f.units[0]->DevicePath() + "," + missing : f.Ports()) +
            (c.missingThird ? "," + missing : "");
        const RunResult r = RunProgram(kCli, {"--identify", "-p", ports, "--json"});
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<Json> events = JsonLines(r.out);
        const auto done = std::find_if(events.begin(), events.end(), [&](const Json& e) {
            return e["event"].text == "done" && e["port"].text == f.units[0]->DevicePath();
        });
        ASSERT_NE(done, events.end());
        EXPECT_EQ((*done)["unit"]["name"].text, "R15");
        EXPECT_EQ((*done)["unit"]["identity_code"].text, "701C361A");
        EXPECT_EQ((*done)["unit"]["version_text"].text, "R15v01");
        const sim::Received got = f.units[0]->Snapshot();
        EXPECT_EQ(got.identityRequests, 1);
        EXPECT_EQ(got.versionRequests, 1);
        EXPECT_TRUE(got.startFrames.empty());
        EXPECT_EQ(got.junkBytes, 0);
    }
    EXPECT_EQ(RunProgram(kCli, {"--identify", "a.bin"}).status, 2) << "no FILE";
}

TEST(Fleet, CheckShowsTheFiguresOfAFileWithoutAPort) {
    TempDir dir;
    ProgramImage shape;
    shape.erasedShare = 0.5;
    const Bytes program = MakeProgramImage(shape);
    const std::string file = dir.Write("brnr15m_v6.bin", program);
    const Process::Options noPort{.setEnv = {{"TOLVANE_COM1", dir.Path() + "/none"}}};

    const RunResult ok = RunProgram(kCli, {"--check", file}, noPort);
    EXPECT_EQ(ok.status, 0) << ok.err;
    for (const std::string& line :
         {std::string("kind: program"), std::string("model: R15"),
          std::string("identity code: 701C361A"),
          std::string("file: \" Firmware: 148\" \" Version: V1.60 \\\\ 6\""),
          std::string("size: 327680 bytes"),
          "blocks: 2560, " + std::to_string(NonErasedBlocks(program)) +
              " sent (all-0xFF blocks are not)"}) {
        EXPECT_TRUE(HasLine(ok.out, line)) << line << "\n" << ok.out;
    }
    EXPECT_NE(ok.out.find("load at 115200 bit/s: "), std::string::npos) << ok.out;

    const RunResult refused = RunProgram(kCli, {"--check", "--model", "R13", file}, noPort);
    EXPECT_EQ(refused.status, 5);
    EXPECT_EQ(refused.err,
              "tolvane-cli: the file was refused: \" Error in File\" \" Incorrect Type\" (exit "
              "status 5)\n");
}

}  // namespace
}  // namespace tolvane::test
