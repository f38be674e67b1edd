/*
 * Runs one unit's load through the loader dialog on a console window and condenses what the dialog
 * and window end up showing into a UnitResult. RunUnit builds a fresh port, window and dialog for
 * each attempt, blocks in DoModal, then Record copies the outcome. WorthAnotherTry decides whether
 * to try again, with Pause between tries; a stop signal ends the loop. DoneObject and FinalLine
 * render the finished result as a JSON "done" object or a text line. DeviceOf, AdapterOf,
 * UnitSettings and PresentPorts prepare a bench's ports and rows.
 */
#include "ui/console/UnitRun.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/LoaderDlg.h"
#include "image/ModelCatalogue.h"
#include "platform/ComPorts.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "platform/TracingPort.h"
#include "res/Resource.h"
#include "ui/console/PortHints.h"
#include "ui/console/UnitBoard.h"

namespace tolvane::console {

namespace {

// What each exit status means, in the words of the final line and of JSON.
struct OutcomeWords {
    int status;
    const char* key;
    const char* words;
};
// Statuses 0 to 7: the key is the JSON "outcome", the words go into the final line and the retry
// message.
constexpr OutcomeWords kOutcomes[] = {
    {0, "loaded", "loaded"},
    {1, "not_attempted", "nothing was attempted to the end"},
    {2, "bad_command_line", "bad command line"},
    {3, "port_not_opened", "the port could not be opened"},
    {4, "unit_refused", "the unit was not accepted"},
    {5, "file_refused", "the file was refused"},
    {6, "declined", "a question was declined"},
    {7, "load_failed", "the load failed"},
};
// Used in place of the table's words when the unit is already current; status becomes 0, yet
// Loaded() stays false.
constexpr const char* kCurrentKey = "already_current";
constexpr const char* kCurrentWords = "already current";

// The main status texts after which a unit is worth another try: it did not
// answer, or its answer was garbled; a unit of the wrong kind stays wrong.
constexpr const char* kRetryAfter[] = {"No Response", "Bad Response"};
// Spent by Pause in 20 ms slices, so a stop cuts the wait short.
constexpr int kRetryPauseMs = 500;

// Linear search of the table; any other status, such as 9, is reported as "stopped".
OutcomeWords WordsFor(int status) {
    for (const OutcomeWords& w : kOutcomes) {
        if (w.status == status) {
            return w;
        }
    }
    return {status, "stopped", "stopped by a signal"};
}

// find gives npos when there is no NUL, and substr(0, npos) keeps the whole text; "1.2\0\0"
// becomes "1.2".
std::string UntilZero(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

// Why the load did not happen, from what the window shows.
std::string Reason(int status, const ConsoleWindow& wnd) {
    // The switch is given the outcome's number by Record, not the exit status.
    const std::string main = wnd.GetItemText(res::IDC_MAIN_STATUS);
    switch (status) {
        case 3: {
            std::string why = Quoted(main);
            // The tooltip is appended only when there is one, as in "\"text\" (tip)".
            if (const std::string tip = wnd.ToolTipOf(res::IDC_MAIN_STATUS); !tip.empty()) {
                why += " (" + tip + ")";
            }
            return why;
        }
        case 5: {
            std::string why = Quoted(wnd.GetItemText(res::IDC_FILE_FIRM)) + " " +
                              Quoted(wnd.GetItemText(res::IDC_FILE_VERSION));
            for (const int id : {res::IDC_FILE_FIRM, res::IDC_FILE_VERSION}) {
                if (const std::string tip = wnd.ToolTipOf(id); !tip.empty()) {
                    why += " (" + tip + ")";
                }
            }
            return why;
        }
        case 6:
            return Quoted(wnd.LastQuestion());
        default:
            return Quoted(main);
    }
}

// A stop never retries, and statuses 3 and 7 always do. Status 4 retries only when the main status
// equals one of kRetryAfter exactly; a refused file or a declined question never does.
bool WorthAnotherTry(const UnitResult& u) {
    if (u.signal != 0) {
        return false;
    }
    if (u.status == 3 || u.status == 7) {
        return true;
    }
    if (u.status == 4) {
        for (const char* text : kRetryAfter) {
            if (u.mainStatus == text) {
                return true;
            }
        }
    }
    return false;
}

// Overwrites u on every attempt, so after the loop u holds the last try's values. A DoModal result
// of 0 counts as Loaded whatever m_nOutcome says.
void Record(UnitResult& u, const LoaderDlg& dlg, const ConsoleWindow& wnd, int result,
            const CliOptions& o) {
    const LoadOutcome outcome = result == 0 ? LoadOutcome::Loaded : dlg.m_nOutcome;
    u.signal = StopSignal();
    u.status = ExitStatusFor(true, outcome, u.signal);
    const OutcomeWords words = WordsFor(u.status);
    u.key = words.key;
    u.words = words.words;
    u.mainStatus = wnd.GetItemText(res::IDC_MAIN_STATUS);
    u.connected = dlg.m_bConnected != 0;
    u.unitName = GetUnitName(dlg.m_nModel);
    u.model = dlg.m_nModel;
    u.firmware = dlg.m_nUnitFirmware;
    u.versionText = UntilZero(dlg.m_strUnitVersion);
    u.version = dlg.m_nUnitVersion;
    u.unitCode = dlg.m_nUnitCode;
    // -1 marks a file the dialog did not find valid, matching the header's "refused".
    u.fileKind = dlg.m_bFileValid != 0 ? dlg.m_nFileKind : -1;
    u.fileVersion = dlg.m_nFileVersion;
    u.report = dlg.m_report;
    // Only with onlyNewer, no signal, a declined question and a program file (kind 0), versions
    // compared as unsigned 32-bit. Unit 12 against file 12 gives status 0, key already_current and
    // reason "unit version 12, file version 12".
    u.current = o.onlyNewer && u.signal == 0 && outcome == LoadOutcome::Declined &&
                u.fileKind == 0 && static_cast<std::uint32_t>(u.version) >= u.fileVersion;
    if (u.current) {
        u.status = 0;
        u.key = kCurrentKey;
        u.words = kCurrentWords;
        u.reason = "unit version " + std::to_string(u.version) + ", file version " +
                   std::to_string(u.fileVersion);
    } else if (u.status == 0) {
        u.reason.clear();
    } else {
        // A stopped run reads "signal 2, " followed by the outcome's reason.
        u.reason = (u.signal != 0 ? "signal " + std::to_string(u.signal) + ", " : std::string()) +
                   Reason(static_cast<int>(outcome), wnd);
    }
    // Reset on every attempt, so no figures survive from an earlier try.
    u.seconds = 0;
    u.kbPerS = 0;
    u.lineLimitS = 0;
    u.ratio = 0;
    if (u.Loaded()) {
        const LoadReport& r = u.report;
        // Ticks are taken as milliseconds: 1048576 bytes over 8000 ticks is 8 s and 128 KB/s.
        // Against a line limit of 6.4 s the ratio is 1.25. A zero duration or limit leaves 0
        // rather than dividing.
        u.seconds = static_cast<double>(r.endTick - r.startTick) / 1000.0;
        u.kbPerS = u.seconds > 0 ? static_cast<double>(r.imageBytes) / 1024.0 / u.seconds : 0.0;
        u.lineLimitS = LineLimitSeconds(r, o.baud);
        u.ratio = u.lineLimitS > 0 ? u.seconds / u.lineLimitS : 0.0;
    }
}

}  // namespace

std::string DeviceOf(const PortChoice& port) {
    // portSel is zero-based, so portSel 2 opens the device of COM3; an explicit device path wins.
    return port.device.empty() ? ComDevicePath(port.portSel + 1) : port.device;
}

// Sets no file; RunUnit adds the file and the shared image afterwards.
void SetUpForPort(LoaderDlg& dlg, const CliOptions& o, const PortChoice& port) {
    dlg.m_bAutoLoad = true;
    dlg.m_nPortSel = port.portSel;
    dlg.m_strPortDevice = port.device;
    dlg.m_nBaudSel = o.baudSel;
    dlg.m_nVariant = o.variant;
}

// Matches by port number when the choice has no path, otherwise by equal device path. Takes the
// text after the first label found up to the next newline, and returns "-" when no port matches or
// no label appears.
std::string AdapterOf(const PortChoice& port, const std::string& device) {
    constexpr int kPorts = 8;
    for (const PortDescription& d : DescribeComPorts(kPorts)) {
        if ((port.device.empty() && d.n == port.portSel + 1) ||
            (!port.device.empty() && !d.device.empty() && d.device == device)) {
            for (const char* label : {"\nUSB adapter: ", "\nAdapter: "}) {
                if (const std::size_t at = d.text.find(label); at != std::string::npos) {
                    const std::size_t from = at + std::char_traits<char>::length(label);
                    // With no later newline, find gives npos and the length npos - from keeps the
                    // rest of the text.
                    return d.text.substr(from, d.text.find('\n', from) - from);
                }
            }
            break;
        }
    }
    return "-";
}

ConsoleSettings UnitSettings(const ConsoleSettings& set, const PortChoice& port,
                             const std::string& device, UnitBoard* board, int row) {
    ConsoleSettings s = set;
    s.port = port.name;
    s.portDevice = device;
    s.board = board;
    s.row = row;
    return s;
}

// COM1 to COM8, skipping any without a device path or described as not present. The device is left
// empty, so DeviceOf derives it from the number.
std::vector<PortChoice> PresentPorts() {
    constexpr int kPorts = 8;
    std::vector<PortChoice> ports;
    for (int n = 1; n <= kPorts; ++n) {
        const std::string device = ComDevicePath(n);
        if (device.empty() ||
            DescribeComPort(n).find("(the device is not present now)") != std::string::npos) {
            continue;
        }
        PortChoice p;
        p.portSel = n - 1;
        p.name = "COM" + std::to_string(n);
        ports.push_back(p);
    }
    return ports;
}

// 0x1A2B becomes "00001A2B"; 16 bytes hold the eight digits and the NUL.
std::string Hex32(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", code);
    return text;
}

// 500 ms is 25 slices of 20 ms; ms <= 0 returns at once. A finish request ends the wait only when
// untilFinish is set.
void Pause(int ms, bool untilFinish) {
    constexpr int kSliceMs = 20;
    for (int waited = 0; waited < ms; waited += kSliceMs) {
        if (StopSignal() != 0 || (untilFinish && FinishRequested() != 0)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

UnitResult RunUnit(const CliOptions& o, const PortChoice& port, const ConsoleSettings& set,
                   const ImageSnapshot& image, bool trace) {
    const auto start = std::chrono::steady_clock::now();
    UnitResult u;
    u.port = port;
    u.device = DeviceOf(port);
    // Looked up only when set.port names a bench unit.
    if (!set.port.empty()) {
        u.adapter = AdapterOf(port, u.device);  // for a bench's summary
    }
    // Everything is rebuilt per attempt, so no connection state carries over. With o.retries 2
    // there are at most 3 tries.
    for (int attempt = 0;; ++attempt) {
        NativePort native;
        // Every request and reply in hex on standard error, with --verbose or TOLVANE_TRACE=1.
        TracingPort traced(native, stderr, set.port.empty() ? "" : set.port + ": ");
        // traced and native are declared before wnd and dlg, so they outlive the dialog that uses
        // them.
        SerialPort& line = trace ? static_cast<SerialPort&>(traced) : native;
        ConsoleWindow wnd(res::IDD_LOADER, set);
        LoaderDlg dlg(wnd, line);
        SetUpForPort(dlg, o, port);
        dlg.m_strCmdFile = o.file;
        dlg.m_sharedImage = image;
        const int result = wnd.DoModal(dlg);
        Record(u, dlg, wnd, result, o);
        u.tries = attempt + 1;
        wnd.EndProgressLine();
        if (attempt >= o.retries || !WorthAnotherTry(u)) {
            break;
        }
        // For example "COM3: try 2 of 3 (the load failed)"; on the board above the rows when there
        // is one, otherwise on err.
        if (!set.json && !set.quiet) {
            const std::string text = (set.port.empty() ? "" : set.port + ": ") + "try " +
                                     std::to_string(attempt + 2) + " of " +
                                     std::to_string(o.retries + 1) + " (" + u.words + ")";
            if (set.board != nullptr) {
                set.board->Line(text);
            } else {
                std::fprintf(set.err, "%s\n", text.c_str());
            }
        }
        Pause(kRetryPauseMs, false);
        // A stop during the pause ends the loop without another attempt.
        if (StopSignal() != 0) {
            break;
        }
    }
    // Spans every try and pause, unlike seconds, which covers only the last load.
    u.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return u;
}

// The unit appears only when connected, the timing figures and hash only when loaded, and tries
// only for a bench or with retries.
JsonObject DoneObject(const UnitResult& u, const CliOptions& o, bool bench) {
    JsonObject done;
    done.Add("event", "done")
        .Add("exit_status", u.status)
        .Add("outcome", u.key)
        .Add("reason", u.Loaded() ? std::string("loaded") : u.words + (": " + u.reason))
        .Add("main_status", u.mainStatus)
        .Add("port", u.device)
        .Add("baud", o.baud)
        .Add("file", o.file);
    if (u.signal != 0) {
        done.Add("signal", u.signal);
    }
    if (u.connected) {
        done.Add("unit", JsonObject()
                             .Add("name", u.unitName)
                             .Add("model", u.model)
                             .Add("firmware", u.firmware)
                             .Add("version_text", u.versionText)
                             .Add("version", u.version));
    }
    const LoadReport& r = u.report;
    done.Add("bytes", r.imageBytes)
        .Add("blocks_total", r.blocksTotal)
        .Add("blocks_written", r.blocksWritten)
        .Add("blocks_skipped", r.blocksSkipped)
        .Add("bytes_on_line", r.bytesOnLine);
    if (u.Loaded()) {
        done.Add("seconds", u.seconds, 3)
            .Add("kb_per_s", u.kbPerS, 2)
            .Add("line_limit_s", u.lineLimitS, 3)
            .Add("ratio_to_line_limit", u.ratio, 4)
            .Add("sha256", r.sha256);
    }
    if (bench || o.retries > 0) {
        done.Add("tries", u.tries);
    }
    return done;
}

// snprintf cuts text beyond the 1024-byte buffer; the slow-load hint goes on its own line,
// prefixed by the program name.
std::string FinalLine(const UnitResult& u, unsigned baud) {
    char text[1024];
    if (u.Loaded()) {
        const LoadReport& r = u.report;
        std::snprintf(text, sizeof text,
                      "%s: loaded %llu bytes, %u blocks written, %u all-0xFF blocks skipped, "
                      "%.2f s, %.2f KB/s, %.3f x the line's limit at %u bit/s; unit %s, "
                      "firmware %d, version %s / %d; SHA-256 %s",
                      kProgram, static_cast<unsigned long long>(r.imageBytes), r.blocksWritten,
                      r.blocksSkipped, u.seconds, u.kbPerS, u.ratio, baud, u.unitName.c_str(),
                      u.firmware, Quoted(u.versionText).c_str(), u.version, r.sha256.c_str());
        std::string line = text;
        // A load well below the line's speed: what the adapter may have to do with it.
        if (const std::string hint = SlowLoadHint(u.ratio, u.device); !hint.empty()) {
            line += '\n';
            line += kProgram;
            line += ": ";
            line += hint;
        }
        return line;
    }
    if (u.current) {
        std::snprintf(text, sizeof text,
                      "%s: not loaded, already current: unit %s, version %s / %d; file version "
                      "%u",
                      kProgram, u.unitName.c_str(), Quoted(u.versionText).c_str(), u.version,
                      u.fileVersion);
        return text;
    }
    // For example "tolvane-cli: not loaded, the load failed: \"text\" (exit status 7)".
    return std::string(kProgram) + ": not loaded, " + u.words + ": " + u.reason + " (exit status " +
           std::to_string(u.status) + ")";
}

}  // namespace tolvane::console
