#include "ui/console/Fleet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "app/LoaderDlg.h"
#include "platform/ComPorts.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "platform/TracingPort.h"
#include "res/Resource.h"
#include "ui/console/TextOut.h"
#include "ui/console/UnitBoard.h"
#include "ui/console/UnitRun.h"

namespace tolvane::console {

namespace {

using Clock = std::chrono::steady_clock;

// A station asks for a unit this often while it waits for one to be put on
// or taken off.
constexpr int kProbeEveryMs = 500;
constexpr const char* kWaitingForUnit = "waiting for a unit";
constexpr const char* kTakeUnitOff = "done: take the unit off";

std::string ClockTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string Padded(const std::string& text, std::size_t width) {
    std::string s = text;
    if (s.size() < width) {
        s.resize(width, ' ');
    }
    return s;
}

// An argument as the system's shell reads it back.
std::string ShellWord(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_./=:,+@%") == std::string::npos) {
        return word;
    }
#ifdef _WIN32
    // The command prompt and PowerShell both take a word in double quotes.
    std::string quoted(1, '"');
    quoted += word;
    quoted += '"';
    return quoted;
#else
    std::string quoted = "'";
    for (const char ch : word) {
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return quoted + "'";
#endif
}

// The command line again, its ports replaced by `ports`.
std::string RetryCommand(const std::vector<std::string>& args,
                         const std::vector<std::string>& ports) {
    std::string line = kProgram;
    std::string joined;
    for (const std::string& p : ports) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += p;
    }
    line += " -p " + ShellWord(joined);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-p" || a == "--port") {
            ++i;
            continue;
        }
        if (a == "--all-ports" || a.rfind("--port=", 0) == 0 ||
            (a.rfind("-p", 0) == 0 && a.size() > 2 && a[1] == 'p')) {
            continue;
        }
        line += " " + ShellWord(a);
    }
    return line;
}

// What the bench's threads share: the board, the output and the counts.
struct Tally {
    std::mutex mutex;
    std::vector<UnitResult> results;
    int loaded = 0;
    int current = 0;
    int failed = 0;
    int Highest() const {
        int highest = 0;
        for (const UnitResult& u : results) {
            highest = std::max(highest, u.status);
        }
        return highest;
    }
};

// The unit's result line: the final line of a single load, after the port.
std::string ResultLine(const UnitResult& u, unsigned baud) {
    const std::string line = FinalLine(u, baud);
    return u.port.name + ": " + line.substr(std::char_traits<char>::length(kProgram) + 2);
}

// The unit's result in a row of the board.
std::string ShortResult(const UnitResult& u) {
    if (u.Loaded()) {
        char text[64];
        std::snprintf(text, sizeof text, "loaded in %.1f s, %.2f KB/s", u.seconds, u.kbPerS);
        return text;
    }
    if (u.current) {
        return u.words;
    }
    return "not loaded: " + u.words + " (" + std::to_string(u.status) + ")";
}

void Announce(const UnitResult& u, const CliOptions& o, UnitBoard& board, const std::string& extra,
              const std::string& time) {
    if (o.json) {
        JsonObject done = DoneObject(u, o, true);
        if (!time.empty()) {
            done.Add("time", time);
        }
        std::fputs((done.Text() + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    if (!o.json || o.quiet || u.status != 0) {
        board.Line(ResultLine(u, o.baud) + extra);
    }
}

// Waits until the unit on `port` answers (`present`) or stops answering;
// false when a stop or a finish is asked for first.
bool WaitForUnit(const CliOptions& o, const PortChoice& port, bool present) {
    ConsoleSettings quiet;
    quiet.quiet = true;
    NativePort line;
    ConsoleWindow wnd(res::IDD_LOADER, quiet);
    LoaderDlg dlg(wnd, line);
    SetUpForPort(dlg, o, port);
    dlg.OnInitDialog();
    for (;;) {
        if (StopSignal() != 0 || FinishRequested() != 0) {
            return false;
        }
        // The identity request alone; a unit that answers at all is on the bench.
        const bool answers = (line.IsOpen() || dlg.OpenPort() == 0) && dlg.UnitAnswers();
        if (answers == present) {
            return true;
        }
        Pause(kProbeEveryMs, true);
    }
}

void StationLoop(const CliOptions& o, const ConsoleSettings& set, const PortChoice& port,
                 const ImageSnapshot& image, bool trace, UnitBoard& board, int row, Tally& tally) {
    int loaded = 0;
    int failed = 0;
    auto state = [&](const std::string& what) {
        char counts[64];
        std::snprintf(counts, sizeof counts, "loaded %d, failed %d; ", loaded, failed);
        if (board.Live()) {
            board.SetResult(row, counts + what);
        }
    };
    while (StopSignal() == 0 && FinishRequested() == 0) {
        state(kWaitingForUnit);
        if (!WaitForUnit(o, port, true)) {
            break;
        }
        const UnitResult u = RunUnit(o, port, set, image, trace);
        std::string extra;
        {
            std::lock_guard lock(tally.mutex);
            tally.results.push_back(u);
            (u.status == 0 ? loaded : failed) += 1;
            (u.Loaded() ? tally.loaded : u.current ? tally.current : tally.failed) += 1;
            char counts[160];
            std::snprintf(counts, sizeof counts,
                          "; this port %d loaded, %d failed; all ports %d loaded, %d failed",
                          loaded, failed, tally.loaded + tally.current, tally.failed);
            extra = counts;
            char all[96];
            std::snprintf(all, sizeof all, "all ports: %d loaded, %d failed",
                          tally.loaded + tally.current, tally.failed);
            board.SetFooter(all);
        }
        const std::string time = ClockTime();
        Announce(u, o, board, " at " + time + extra, time);
        state(kTakeUnitOff);
        if (u.signal != 0 || !WaitForUnit(o, port, false)) {
            break;
        }
    }
    state("stopped");
}

// Waits for the units' threads. A stop signal interrupts the wait of only the
// thread it happens to reach; it is passed on to every other, so that each
// load sees it at once rather than when its read's time runs out.
void JoinPassingOnTheStop(std::vector<std::thread>& threads, const std::atomic<int>& running) {
#ifndef _WIN32
    bool passedOn = false;
    while (running.load() > 0) {
        if (!passedOn && StopSignal() != 0) {
            passedOn = true;
            for (std::thread& t : threads) {
                pthread_kill(t.native_handle(), StopSignal());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#else
    (void)running;  // the stop event ends every wait at once
#endif
    for (std::thread& t : threads) {
        t.join();
    }
}

}  // namespace

int RunFleet(const CliOptions& o, const ConsoleSettings& set, bool trace,
             const std::vector<std::string>& args) {
    const auto start = Clock::now();
    if (o.station) {
        SetFinishOnFirstInterrupt(true);
    }
    const std::vector<PortChoice> ports = o.allPorts ? PresentPorts() : o.ports;
    if (ports.empty()) {
        std::fprintf(stderr, "%s: no serial port is present (see --list-ports)\n", kProgram);
        return static_cast<int>(LoadOutcome::PortNotOpened);
    }
    // The file is read once; every unit checks and sends these bytes. When it
    // cannot be read, each unit finds that out (and says so) on its own.
    ImageSnapshot image;
    {
        ReadOnlyFile file;
        std::string problem;
        ReadImageSnapshot(file, o.file, image, problem);
    }

    UnitBoard board(set.err, set.columns, set.errIsTerminal && !set.json && !set.quiet && !trace);
    std::vector<std::string> devices;
    std::vector<int> rows;
    for (const PortChoice& p : ports) {
        devices.push_back(DeviceOf(p));
        rows.push_back(board.AddRow(p.name, AdapterOf(p, devices.back())));
    }
    Tally tally;
    std::vector<std::thread> threads;
    std::atomic<int> running{0};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        running += 1;
        threads.emplace_back([&, i] {
            const ConsoleSettings unitSet =
                UnitSettings(set, ports[i], devices[i], &board, rows[i]);
            struct Ended {
                std::atomic<int>& count;
                ~Ended() { count -= 1; }
            } ended{running};
            if (o.station) {
                StationLoop(o, unitSet, ports[i], image, trace, board, rows[i], tally);
                return;
            }
            const UnitResult u = RunUnit(o, ports[i], unitSet, image, trace);
            {
                std::lock_guard lock(tally.mutex);
                tally.results.push_back(u);
                (u.Loaded() ? tally.loaded : u.current ? tally.current : tally.failed) += 1;
            }
            board.SetResult(rows[i], ShortResult(u));
            Announce(u, o, board, "", "");
        });
    }
    JoinPassingOnTheStop(threads, running);
    board.Finish();

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // In the order the ports were given; a station's units in the order they came.
    std::stable_sort(
        tally.results.begin(), tally.results.end(), [&](const UnitResult& a, const UnitResult& b) {
            const auto at = [&](const UnitResult& u) {
                return std::find_if(ports.begin(), ports.end(),
                                    [&](const PortChoice& p) { return p.name == u.port.name; }) -
                       ports.begin();
            };
            return at(a) < at(b);
        });
    int status = tally.Highest();
    if (StopSignal() != 0) {
        status = 128 + StopSignal();
    }
    std::vector<std::string> failedPorts;
    for (const PortChoice& p : ports) {
        for (const UnitResult& u : tally.results) {
            if (u.port.name == p.name && u.status != 0 &&
                std::find(failedPorts.begin(), failedPorts.end(), p.name) == failedPorts.end()) {
                failedPorts.push_back(p.name);
            }
        }
    }

    if (o.json) {
        std::vector<JsonObject> units;
        for (const UnitResult& u : tally.results) {
            JsonObject unit;
            unit.Add("port", u.device)
                .Add("adapter", u.adapter)
                .Add("exit_status", u.status)
                .Add("outcome", u.key);
            if (u.connected) {
                unit.Add("unit", u.unitName).Add("version_before", u.version);
            }
            if (u.Loaded()) {
                unit.Add("version_after", static_cast<std::int64_t>(u.fileVersion));
            }
            unit.Add("tries", u.tries)
                .Add("seconds", u.wallSeconds, 3)
                .Add("kb_per_s", u.kbPerS, 2);
            units.push_back(unit);
        }
        std::fputs((JsonObject()
                        .Add("event", "summary")
                        .Add("exit_status", status)
                        .Add("loaded", tally.loaded)
                        .Add("current", tally.current)
                        .Add("failed", tally.failed)
                        .Add("seconds", seconds, 3)
                        .Add("units", units)
                        .Text() +
                    "\n")
                       .c_str(),
                   stdout);
        std::fflush(stdout);
        return status;
    }

    // The port column as wide as its longest name, so that the columns stay aligned.
    std::size_t portWidth = 14;
    for (const UnitResult& u : tally.results) {
        portWidth = std::max(portWidth, u.port.name.size());
    }
    std::string table = Padded("PORT", portWidth + 1) + Padded("ADAPTER", 19) + Padded("UNIT", 6) +
                        Padded("BEFORE", 16) + Padded("AFTER", 7) + Padded("RESULT", 22) +
                        "TRIES  SECONDS    KB/S\n";
    for (const UnitResult& u : tally.results) {
        const std::string before =
            u.connected ? u.versionText + " / " + std::to_string(u.version) : "-";
        const std::string after = u.Loaded()    ? std::to_string(u.fileVersion)
                                  : u.connected ? std::to_string(u.version)
                                                : "-";
        const std::string result = u.Loaded()  ? "loaded"
                                   : u.current ? "already current"
                                               : "failed (" + std::to_string(u.status) + ")";
        char figures[64];
        std::snprintf(figures, sizeof figures, "%5d %8.2f %7.2f\n", u.tries, u.wallSeconds,
                      u.kbPerS);
        table += Padded(u.port.name, portWidth) + " " +
                 Padded(u.adapter.empty() ? "-" : u.adapter, 18) + " " +
                 Padded(u.connected ? u.unitName : "-", 5) + " " + Padded(before, 15) + " " +
                 Padded(after, 6) + " " + Padded(result, 21) + " " + figures;
    }
    char totals[160];
    std::snprintf(totals, sizeof totals,
                  "%s: %d loaded, %d already current, %d failed in %.2f s (exit status %d)\n",
                  kProgram, tally.loaded, tally.current, tally.failed, seconds, status);
    table += totals;
    if (!failedPorts.empty()) {
        table += "Retry the units that failed:\n  " + RetryCommand(args, failedPorts) + "\n";
    }
    std::fputs(table.c_str(), set.err);
    std::fflush(set.err);
    return status;
}

}  // namespace tolvane::console
