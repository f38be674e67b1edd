// tolvane-cli with several simulated units at once, the station, the
// inventory and the file check, run as processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "Json.h"
#include "Output.h"
#include "Process.h"
#include "Terminal.h"
#include "image/Sha256.h"
#include "sim/SimUnit.h"
#include "support/ImageFiles.h"

namespace tolvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;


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
            sim::UnitConfig config = c.config;
            if (config.closeAfterBlocks >= 0 && config.linkPath.empty()) {
                // A unit whose line goes is named by a link that goes with it:
                // its pseudo-terminal's number, given to another test's unit,
                // is never reached by a retry.
                config.linkPath = dir.Path() + "/unit" + std::to_string(units.size());
            }
            units.push_back(std::make_unique<sim::SimUnit>(config));
            started = units.back()->Start() && started;
            names.push_back(config.linkPath.empty() ? units.back()->DevicePath() : config.linkPath);
        }
    }
    std::string Ports() const {
        std::string list;
        for (const std::string& name : names) {
            list += (list.empty() ? "" : ",") + name;
        }
        return list;
    }
    // The port of unit i as the loader is told it (and names it in its events).
    const std::string& Name(std::size_t i) const { return names.at(i); }
    std::vector<std::string> names;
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
        const std::string device = f.Name(i);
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

// The events of one port, and its "done" object (an empty object when none came).
const Json& DoneOf(const std::vector<Json>& events, const std::string& device) {
    static const Json kNone;
    const auto done = std::find_if(events.begin(), events.end(), [&](const Json& e) {
        return e["event"].text == "done" && e["port"].text == device;
    });
    return done == events.end() ? kNone : *done;
}

bool IsUtcTime(const std::string& text) {
    // 2026-12-13T09:41:07.250Z
    return text.size() == 24 && text[4] == '-' && text[10] == 'T' && text[19] == '.' &&
           text.back() == 'Z';
}

// What a depot or a line saw go wrong, each case a small bench: the outcome
// each unit keeps, and what the record says of it.
TEST(Fleet, EachUnitsRecordTellsItsTrueOutcome) {
    struct Case {
        const char* name;
        std::vector<UnitCase> units;
        std::vector<std::string> extraArgs;  // "{sha}" stands for the file's SHA-256
        bool linkTwice;                      // the first unit named by its path and by a link
        int status;
        std::function<void(const Fleet&, const std::vector<Json>&, const RunResult&)> check;
    };
    const Case cases[] = {
        {"PulledOffUnderRetryStaysFailed",
         {{"pulled", Config([](sim::UnitConfig& c) { c.closeAfterBlocks = 10; }), 7, "load_failed",
           false},
          {"good", {}, 0, "loaded", true}},
         {"--retry", "1"},
         false,
         7,
         [](const Fleet& f, const std::vector<Json>& events, const RunResult&) {
             const Json& done = DoneOf(events, f.Name(0));
             EXPECT_EQ(done["tries"].number, 2) << "the second try found the line gone";
             EXPECT_EQ(done["failed_block"].number, 10);
             EXPECT_EQ(done["memory"].text, "partly_written");
             EXPECT_NE(done["reason"].text.find("the line was lost at block 10"), std::string::npos)
                 << done["reason"].text;
             EXPECT_TRUE(IsUtcTime(done["started"].text)) << done["started"].text;
             EXPECT_TRUE(IsUtcTime(done["ended"].text)) << done["ended"].text;
             EXPECT_EQ(events.back()["units"].items[0]["memory"].text, "partly_written");
             EXPECT_EQ(events.back()["units"].items[0]["version_after"].kind, Json::Kind::Null);
         }},
        {"ARefusedBlockIsNamed",
         {{"nak", Config([](sim::UnitConfig& c) {
               c.wrongAckTries[5] = {1, 2};
           }),
           7, "load_failed", false},
          {"good", {}, 0, "loaded", true}},
         {},
         false,
         7,
         [](const Fleet& f, const std::vector<Json>& events, const RunResult&) {
             const Json& done = DoneOf(events, f.units[0]->DevicePath());
             EXPECT_EQ(done["failed_block"].number, 5);
             EXPECT_EQ(done["reason"].text,
                       "the load failed: \"Load Failed\", block 5 refused by the unit");
         }},
        {"AnUnansweredBlockIsNamed",
         {{"quiet", Config([](sim::UnitConfig& c) {
               c.silentTries[7] = {1, 2};
           }),
           7, "load_failed", false},
          {"good", {}, 0, "loaded", true}},
         {},
         false,
         7,
         [](const Fleet& f, const std::vector<Json>& events, const RunResult&) {
             const Json& done = DoneOf(events, f.units[0]->DevicePath());
             EXPECT_EQ(done["failed_block"].number, 7);
             EXPECT_NE(done["reason"].text.find("no answer to block 7"), std::string::npos);
         }},
        {"OneDeviceNamedTwiceIsServedOnce",
         {{"good", {}, 0, "loaded", true}, {"good2", {}, 0, "loaded", true}},
         {},
         true,
         0,
         [](const Fleet& f, const std::vector<Json>& events, const RunResult&) {
             EXPECT_EQ(f.units[0]->Snapshot().startFrames.size(), 1u);
             EXPECT_EQ(events.back()["units"].items.size(), 2u);
             EXPECT_EQ(events.back()["failed"].number, 0);
         }},
        {"AWrongDigestSendsNothing",
         {{"first", {}, 5, "file_refused", false}, {"second", {}, 5, "file_refused", false}},
         {"--expect-sha256", "0000000000000000000000000000000000000000000000000000000000000000"},
         false,
         5,
         [](const Fleet& f, const std::vector<Json>& events, const RunResult&) {
             for (const auto& u : f.units) {
                 EXPECT_EQ(u->Snapshot().identityRequests, 0) << "no port was opened";
             }
             EXPECT_NE(DoneOf(events, f.units[0]->DevicePath())["reason"].text.find("SHA-256"),
                       std::string::npos);
         }},
        {"TheRightDigestLoads",
         {{"first", {}, 0, "loaded", true}, {"second", {}, 0, "loaded", true}},
         {"--expect-sha256", "{sha}"},
         false,
         0,
         [](const Fleet&, const std::vector<Json>&, const RunResult&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fleet f(c.units);
        ASSERT_TRUE(f.started);
        std::string ports = f.Ports();
        const std::string link = f.dir.Path() + "/usb-Maker_Adapter_A1-if00-port0";
        if (c.linkTwice) {
            // As a by-id name and the device it links to: the last naming stands.
            ASSERT_EQ(::symlink(f.units[0]->DevicePath().c_str(), link.c_str()), 0);
            ports += "," + link;
        }
        std::vector<std::string> args = {"-p", ports, "--json"};
        for (const std::string& a : c.extraArgs) {
            args.push_back(a == "{sha}" ? Sha256Hex(f.program) : a);
        }
        args.push_back(f.file);
        const RunResult r = RunProgram(kCli, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<Json> events = JsonLines(r.out);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["event"].text, "summary");
        EXPECT_EQ(events.back()["exit_status"].number, c.status);
        for (std::size_t i = 0; i < c.units.size(); ++i) {
            SCOPED_TRACE(c.units[i].name);
            const Json& done = DoneOf(events, c.linkTwice && i == 0 ? link : f.Name(i));
            EXPECT_EQ(done["outcome"].text, c.units[i].outcome);
            if (c.units[i].wholeImage) {
                EXPECT_EQ(f.units[i]->MemoryImage(0, f.program.size()), f.program);
            }
        }
        c.check(f, events, r);
    }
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
        if (n < 3) {
            // The third stays off: put back even for a moment, it could be
            // taken for the fourth, whose load the interrupt lets finish.
            unit.SetOnBench(true);
        }
    }
    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(10000)) << p.Err();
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

std::string FileText(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    std::string text;
    if (f != nullptr) {
        for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
            text += static_cast<char>(c);
        }
        std::fclose(f);
    }
    return text;
}

// A station told of a port that does not open says so at once and keeps
// serving the other; a unit swapped within a second is a new unit; the
// first Ctrl-C is acknowledged; the end names the port that never opened.
TEST(Fleet, StationSaysADeadPortAtOnceSeesAQuickSwapAndAcknowledgesTheFirstInterrupt) {
    Fleet f({{"bench", {}, 0, "loaded", true}});
    ASSERT_TRUE(f.started);
    sim::SimUnit& unit = *f.units[0];
    const std::string missing = f.dir.Path() + "/ttyUSB9";
    const std::string events = f.dir.Path() + "/events.json";
    Process p(kCli, {"--station", "-p", unit.DevicePath() + "," + missing, "--json-file", events,
                     f.file});
    ASSERT_TRUE(p.Started());
    auto hasEvent = [&](const std::string& event, const std::string& port) {
        for (const Json& e : JsonLines(FileText(events))) {
            if (e["event"].text == event && (port.empty() || e["port"].text == port)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return hasEvent("port", missing); }, 5000))
        << "the dead port is told at once";
    ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().endFrames == 1; }));
    // Taken off and another put on within a third of a second.
    unit.SetOnBench(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unit.SetOnBench(true);
    ASSERT_TRUE(WaitFor([&] { return unit.Snapshot().endFrames == 2; }, 20000))
        << "the second unit is loaded";
    unit.SetOnBench(false);
    ::kill(p.Pid(), SIGINT);
    EXPECT_TRUE(WaitFor([&] { return hasEvent("finishing", ""); }, 5000));
    ASSERT_TRUE(p.Wait(15000));
    EXPECT_EQ(p.ExitStatus(), 3) << "a port that never opened\n" << p.Err();
    EXPECT_TRUE(HasLine(p.Err(), "Ports with failures:")) << p.Err();
    EXPECT_TRUE(HasLine(p.Err(), "  " + missing + ": the port never opened")) << p.Err();
    EXPECT_EQ(p.Err().find("Retry the units"), std::string::npos) << p.Err();
    const std::vector<Json> all = JsonLines(FileText(events));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["loaded"].number, 2);
    EXPECT_EQ(all.back()["never_opened"].items.size(), 1u);
}

// What a terminal shows of `shown`, one string per line drawn: every line
// end and carriage return begins another, escape sequences take no column.
std::vector<std::string> DrawnLines(const std::string& shown) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        if (c == '\x1b' && i + 1 < shown.size() && shown[i + 1] == '[') {
            i += 2;
            while (i < shown.size() && (shown[i] < 0x40 || shown[i] > 0x7E)) {
                ++i;
            }
        } else if (c == '\n' || c == '\r') {
            if (!lines.back().empty()) {
                lines.emplace_back();
            }
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// An operator's terminal of 80 columns: the board's rows and the summary fit
// it, long port names shortened to what tells them apart, results in colour
// unless NO_COLOR is set.
TEST(Fleet, BoardAndSummaryFitEightyColumnsInColour) {
    const std::vector<UnitCase> cases = {
        {"good", {}, 0, "loaded", true},
        {"upToDate", Config([](sim::UnitConfig& c) { c.version = 6; }), 0, "already_current",
         false},
        {"silent", Config([](sim::UnitConfig& c) { c.silent = true; }), 4, "unit_refused", false},
    };
    for (const bool noColour : {false, true}) {
        SCOPED_TRACE(noColour ? "NO_COLOR" : "colour");
        Fleet f(cases);
        ASSERT_TRUE(f.started);
        std::string ports;
        std::vector<std::string> links;
        for (std::size_t i = 0; i < f.units.size(); ++i) {
            links.push_back(f.dir.Path() + "/usb-Maker_Serial_Adapter_Model_X_AB12C" +
                            std::to_string(i) + "-if00-port0");
            ASSERT_EQ(::symlink(f.units[i]->DevicePath().c_str(), links.back().c_str()), 0);
            ports += (ports.empty() ? "" : ",") + links.back();
        }
        TypedInput terminal("");
        ASSERT_TRUE(terminal.Ok());
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        ASSERT_EQ(::ioctl(terminal.Terminal(), TIOCSWINSZ, &size), 0);
        TerminalCapture capture(terminal.Master());
        Process::Options options{.stderrFd = terminal.Terminal(), .setEnv = {{"TERM", "xterm"}}};
        if (noColour) {
            options.setEnv.emplace_back("NO_COLOR", "1");
        } else {
            options.unsetEnv.push_back("NO_COLOR");
        }
        Process p(kCli, {"-p", ports, "--only-newer", f.file}, options);
        ASSERT_TRUE(p.Wait());
        const std::string& shown = capture.Stop();
        EXPECT_EQ(p.ExitStatus(), 4) << shown;
        const std::vector<std::string> lines = DrawnLines(shown);
        const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("PORT ", 0) == 0;
        });
        ASSERT_NE(header, lines.end()) << shown;
        EXPECT_EQ(header->find("ADAPTER"), std::string::npos) << "no adapter is known";
        // The board's rows, each ending by clearing the rest of its line.
        std::size_t rows = 0;
        for (std::size_t at = 0, end = 0; (end = shown.find("\x1b[K", at)) != std::string::npos;
             at = end + 1) {
            const std::vector<std::string> drawn = DrawnLines(shown.substr(at, end - at));
            EXPECT_LE(drawn.back().size(), 80u) << drawn.back();
            ++rows;
        }
        EXPECT_GE(rows, 3u) << "the board was drawn";
        // The summary: its table and the totals (the retry line stands on its own).
        for (auto line = header; line != lines.end(); ++line) {
            EXPECT_LE(line->size(), 80u) << *line;
            if (line->rfind("tolvane-cli: ", 0) == 0) {
                break;
            }
        }
        for (std::size_t i = 0; i < links.size(); ++i) {
            const auto row = header + 1 + static_cast<std::ptrdiff_t>(i);
            ASSERT_LT(row, lines.end());
            EXPECT_NE(row->find("AB12C" + std::to_string(i) + "-if00"), std::string::npos)
                << "the name's distinguishing part is kept: " << *row;
        }
        EXPECT_EQ(shown.find("\x1b[32m") != std::string::npos, !noColour) << "loaded in green";
        EXPECT_EQ(shown.find("\x1b[31m") != std::string::npos, !noColour) << "failed in red";
    }
}

// A unit that restarts into its new program after a load answers with the
// file's version: the station takes it for the unit just loaded, not for a
// new one, and never loads it again; a unit already at the file's version
// put on later is counted as already current, and not loaded either. Each of
// the three has a row in the record: the one that answered current right
// after the load says it may be that unit restarted. (The port is a link
// that is pointed at the unit that answers next.)
TEST(Fleet, StationNeverLoadsAUnitThatAnswersWithTheFilesVersionAndRecordsEachOne) {
    sim::UnitConfig restarted;
    restarted.version = 6;  // the file's
    Fleet f({{"loaded", {}, 0, "loaded", true},
             {"restarted", restarted, 0, "", false},
             {"current", restarted, 0, "", false}});
    ASSERT_TRUE(f.started);
    const std::string link = f.dir.Path() + "/usb-Maker_Adapter_S1-if00-port0";
    auto pointAt = [&](std::size_t unit) {
        return PointLinkAt(link, f.units[unit]->DevicePath());
    };
    ASSERT_TRUE(pointAt(0));
    const std::string events = f.dir.Path() + "/events.json";
    const std::string record = f.dir.Path() + "/station.sqlite";
    // --yes: a station that answers every version question OK still leaves them alone.
    Process p(kCli, {"--station", "--yes", "-p", link, "--json-file", events, "--record", record,
                     f.file});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WaitFor([&] { return f.units[0]->Snapshot().endFrames == 1; }));
    // The station looks for the unit's removal on the port it holds open.
    const int looked = f.units[0]->Snapshot().identityRequests;
    ASSERT_TRUE(WaitFor([&] { return f.units[0]->Snapshot().identityRequests > looked; }));
    // The unit restarts: quiet a moment, then it answers with the new version.
    ASSERT_TRUE(pointAt(1));
    f.units[0]->SetOnBench(false);
    ASSERT_TRUE(WaitFor([&] { return f.units[1]->Snapshot().versionRequests >= 1; }));
    // Taken off at last; another unit, already current, is put on.
    const int asked = f.units[1]->Snapshot().identityRequests;
    ASSERT_TRUE(WaitFor([&] { return f.units[1]->Snapshot().identityRequests > asked + 2; }));
    ASSERT_TRUE(pointAt(2));
    f.units[1]->SetOnBench(false);
    ASSERT_TRUE(WaitFor([&] { return f.units[2]->Snapshot().versionRequests >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(15000));
    EXPECT_EQ(p.ExitStatus(), 0) << p.Err();
    EXPECT_TRUE(f.units[1]->Snapshot().startFrames.empty()) << "the restarted unit: not again";
    EXPECT_TRUE(f.units[2]->Snapshot().startFrames.empty()) << "the current unit: not loaded";
    const std::vector<Json> all = JsonLines(FileText(events));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["event"].text, "summary");
    EXPECT_EQ(all.back()["loaded"].number, 1);
    EXPECT_EQ(all.back()["current"].number, 1) << "the restarted unit is not a new unit";
    EXPECT_EQ(all.back()["failed"].number, 0);

    const RunResult history = RunProgram(kCli, {"--history", "--json", "--record", record});
    ASSERT_EQ(history.status, 0) << history.err;
    std::vector<Json> rows;
    for (const std::string& line : Lines(history.out)) {
        std::string error;
        const auto row = ParseJson(line, error);
        ASSERT_TRUE(row.has_value()) << error << ": " << line;
        rows.push_back(*row);
    }
    ASSERT_EQ(rows.size(), 3u) << history.out;
    EXPECT_EQ(rows[0]["outcome"].text, "loaded");
    EXPECT_EQ(rows[1]["outcome"].text, "already_current");
    EXPECT_EQ(rows[1]["reason"].text,
              "it answered current right after a load on this port: a restart of the unit just "
              "loaded, or a unit already current (unit version 6, file version 6)");
    EXPECT_EQ(rows[2]["outcome"].text, "already_current");
    EXPECT_EQ(rows[2]["reason"].text, "unit version 6, file version 6");
}

// A preset load leaves the unit's version as it was, so a station cannot tell
// a restarted unit from a new one by its answer: after a preset load a port
// serves its next unit only once the unit has been gone the time set. A
// restart (quiet a moment) is not loaded again; a swap is.
TEST(Fleet, AStationLoadsPresetsIntoEachUnitOnce) {
    Fleet f({{"first", {}, 0, "loaded", true}, {"next", {}, 0, "loaded", true}});
    ASSERT_TRUE(f.started);
    const std::string presets =
        f.dir.Write("BRNR15R_STAGE.BIN", MakePresetFile("Stage", 0x702A3B4C, 20 * 128));
    const std::string link = f.dir.Path() + "/usb-Maker_Adapter_S1-if00-port0";
    auto pointAt = [&](std::size_t unit) {
        return PointLinkAt(link, f.units[unit]->DevicePath());
    };
    ASSERT_TRUE(pointAt(0));
    const std::string events = f.dir.Path() + "/events.json";
    Process p(kCli, {"--station", "--yes", "--station-gone", "2", "-p", link, "--json-file",
                     events, presets});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WaitFor([&] { return f.units[0]->Snapshot().endFrames == 1; }));
    const int looked = f.units[0]->Snapshot().identityRequests;
    ASSERT_TRUE(WaitFor([&] { return f.units[0]->Snapshot().identityRequests > looked; }));

    // The unit restarts: quiet for less than the time set, then it answers as
    // before, and goes on answering for longer than the time set.
    f.units[0]->SetOnBench(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    f.units[0]->SetOnBench(true);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(f.units[0]->Snapshot().startFrames.size(), 1u) << "a restart is not a new unit";

    // Swapped: the next unit is on the port once the first has been off the
    // time set (the port the station holds open stays the first unit's).
    ASSERT_TRUE(pointAt(1));
    f.units[0]->SetOnBench(false);
    ASSERT_TRUE(WaitFor([&] { return f.units[1]->Snapshot().endFrames == 1; }, 20000));
    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(15000));
    EXPECT_EQ(p.ExitStatus(), 0) << p.Err();
    EXPECT_EQ(f.units[0]->Snapshot().startFrames.size(), 1u);
    EXPECT_EQ(f.units[1]->Snapshot().startFrames.size(), 1u);
    const std::vector<Json> all = JsonLines(FileText(events));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["event"].text, "summary");
    EXPECT_EQ(all.back()["loaded"].number, 2);
    EXPECT_EQ(all.back()["failed"].number, 0);

    // The time is the operator's, within bounds, and only for a station.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--station", "--station-gone", "0", "-p", link, presets},
          {"--station", "--station-gone", "5s", "-p", link, presets},
          {"--station-gone", "5", "-p", link, presets}}) {
        const RunResult bad = RunProgram(kCli, args);
        EXPECT_EQ(bad.status, 2) << bad.err;
        EXPECT_NE(bad.err.find("--station-gone"), std::string::npos) << bad.err;
    }
}

// A station whose image cannot be read would turn every unit away for as long
// as it runs: it refuses to start, before any port is opened.
TEST(Fleet, StationDoesNotStartWithAnImageItCannotRead) {
    Fleet f({{"unit", {}, 0, "", false}});
    ASSERT_TRUE(f.started);
    Process p(kCli, {"--station", "-p", f.Ports(), f.dir.Path() + "/BRNR15M_V7.BIN"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.Wait(15000));
    EXPECT_EQ(p.ExitStatus(), 5) << p.Err();
    EXPECT_NE(p.Err().find("the file cannot be read: "), std::string::npos) << p.Err();
    EXPECT_EQ(f.units[0]->Snapshot().identityRequests, 0);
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
        // Several ports: a summary ends the inventory.
        EXPECT_EQ(events.back()["event"].text, "summary");
        EXPECT_EQ(events.back()["exit_status"].number, c.status);
        EXPECT_EQ(events.back()["identified"].number, c.silentSecond || c.missingSecond ? 1 : 2);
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
