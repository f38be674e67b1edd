// tolvane-cli: the loader on a terminal, for scripts and machines without a display.

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>

#include <vector>

#include "platform/win32/WideText.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "app/LoaderDlg.h"
#include "app/VersionInfo.h"
#include "image/ModelCatalogue.h"
#include "platform/ComPorts.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "platform/TracingPort.h"
#include "res/Resource.h"
#include "ui/console/CommandLine.h"
#include "ui/console/ConsoleWindow.h"
#include "ui/console/PortHints.h"
#include "ui/console/TextOut.h"

namespace {

using namespace tolvane;
using console::CliOptions;
using console::JsonObject;
using console::Quoted;

#ifdef _WIN32
bool IsTerminal(std::FILE* f) {
    return _isatty(_fileno(f)) != 0;
}
int TerminalColumns() {
    return 80;
}
#else
bool IsTerminal(std::FILE* f) {
    return isatty(fileno(f)) != 0;
}
int TerminalColumns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 80;
}
#endif

constexpr const char* kProgram = "tolvane-cli";

// What each exit status means, in the words of the final line and of JSON.
struct OutcomeWords {
    int status;
    const char* key;
    const char* words;
};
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

OutcomeWords WordsFor(int status) {
    for (const OutcomeWords& w : kOutcomes) {
        if (w.status == status) {
            return w;
        }
    }
    return {status, "stopped", "stopped by a signal"};
}

std::string UntilZero(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

// The figures of a load as the dialog reports them.
struct Summary {
    double seconds = 0;
    double kbPerS = 0;
    double lineLimitS = 0;  // 10 bits a byte at the line's speed, over every byte sent
    double ratio = 0;
};

Summary Figures(const LoadReport& r, unsigned baud) {
    Summary s;
    s.seconds = static_cast<double>(r.endTick - r.startTick) / 1000.0;
    s.kbPerS = s.seconds > 0 ? static_cast<double>(r.imageBytes) / 1024.0 / s.seconds : 0.0;
    s.lineLimitS = static_cast<double>(r.bytesOnLine) * 10.0 / baud;
    s.ratio = s.lineLimitS > 0 ? s.seconds / s.lineLimitS : 0.0;
    return s;
}

// Why the load did not happen, from what the window shows.
std::string Reason(int status, const console::ConsoleWindow& wnd) {
    const std::string main = wnd.GetItemText(res::IDC_MAIN_STATUS);
    switch (status) {
        case 3: {
            std::string why = Quoted(main);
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

int Run(const CliOptions& o) {
    console::ConsoleSettings set;
    set.json = o.json;
    set.quiet = o.quiet;
    set.yes = o.yes;
    set.askInput = IsTerminal(stdin);
    set.errIsTerminal = IsTerminal(stderr);
    const bool trace = o.verbose || TracingPort::Wanted();
    set.sparseProgress = trace;
    set.columns = TerminalColumns();

    NativePort port;
    // Every request and reply in hex on standard error, with --verbose or TOLVANE_TRACE=1.
    TracingPort traced(port, stderr);
    SerialPort& line = trace ? static_cast<SerialPort&>(traced) : port;

    console::ConsoleWindow wnd(res::IDD_LOADER, set);
    LoaderDlg dlg(wnd, line);
    dlg.m_bAutoLoad = true;
    dlg.m_nPortSel = o.portSel;
    dlg.m_strPortDevice = o.portDevice;
    dlg.m_nBaudSel = o.baudSel;
    dlg.m_nVariant = o.variant;
    dlg.m_strCmdFile = o.file;

    const int result = wnd.DoModal(dlg);
    const LoadOutcome outcome = result == 0 ? LoadOutcome::Loaded : dlg.m_nOutcome;
    const int status = ExitStatusFor(true, outcome, StopSignal());
    const OutcomeWords words = WordsFor(status);
    const LoadReport& r = dlg.m_report;
    const Summary f = Figures(r, o.baud);
    const std::string unitName = GetUnitName(dlg.m_nModel);
    const std::string unitVersion = UntilZero(dlg.m_strUnitVersion);
    const std::string reason =
        status == 0 ? ""
                    : (StopSignal() != 0 ? "signal " + std::to_string(StopSignal()) + ", "
                                         : std::string()) +
                          Reason(static_cast<int>(outcome), wnd);
    wnd.EndProgressLine();

    if (o.json) {
        JsonObject done;
        done.Add("event", "done")
            .Add("exit_status", status)
            .Add("outcome", words.key)
            .Add("reason", status == 0 ? std::string("loaded") : words.words + (": " + reason))
            .Add("main_status", wnd.GetItemText(res::IDC_MAIN_STATUS))
            .Add("port", o.portDevice.empty() ? ComDevicePath(o.portSel + 1) : o.portDevice)
            .Add("baud", o.baud)
            .Add("file", o.file);
        if (StopSignal() != 0) {
            done.Add("signal", StopSignal());
        }
        if (dlg.m_bConnected) {
            done.Add("unit", JsonObject()
                                 .Add("name", unitName)
                                 .Add("model", dlg.m_nModel)
                                 .Add("firmware", dlg.m_nUnitFirmware)
                                 .Add("version_text", unitVersion)
                                 .Add("version", dlg.m_nUnitVersion));
        }
        done.Add("bytes", r.imageBytes)
            .Add("blocks_total", r.blocksTotal)
            .Add("blocks_written", r.blocksWritten)
            .Add("blocks_skipped", r.blocksSkipped)
            .Add("bytes_on_line", r.bytesOnLine);
        if (status == 0) {
            done.Add("seconds", f.seconds, 3)
                .Add("kb_per_s", f.kbPerS, 2)
                .Add("line_limit_s", f.lineLimitS, 3)
                .Add("ratio_to_line_limit", f.ratio, 4)
                .Add("sha256", r.sha256);
        }
        std::printf("%s\n", done.Text().c_str());
        std::fflush(stdout);
    }
    if (!o.json || o.quiet || status != 0) {
        // The final line: the figures of the load, or why there was none.
        if (status == 0) {
            std::fprintf(stderr,
                         "%s: loaded %llu bytes, %u blocks written, %u all-0xFF blocks skipped, "
                         "%.2f s, %.2f KB/s, %.3f x the line's limit at %u bit/s; unit %s, "
                         "firmware %d, version %s / %d; SHA-256 %s\n",
                         kProgram, static_cast<unsigned long long>(r.imageBytes), r.blocksWritten,
                         r.blocksSkipped, f.seconds, f.kbPerS, f.ratio, o.baud, unitName.c_str(),
                         dlg.m_nUnitFirmware, Quoted(unitVersion).c_str(), dlg.m_nUnitVersion,
                         r.sha256.c_str());
            if (const std::string hint = console::SlowLoadHint(f.ratio, line.DevicePath());
                !hint.empty()) {
                std::fprintf(stderr, "%s: %s\n", kProgram, hint.c_str());
            }
        } else {
            std::fprintf(stderr, "%s: not loaded, %s: %s (exit status %d)\n", kProgram, words.words,
                         reason.c_str(), status);
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    InstallStopHandlers();
#ifdef _WIN32
    // Every text here is UTF-8; main()'s arguments are in the ANSI code page,
    // which cannot hold every file name. Take them as the system keeps them.
    std::vector<std::string> utf8Args = win::Utf8Arguments();
    std::vector<char*> utf8Argv;
    for (std::string& a : utf8Args) {
        utf8Argv.push_back(a.data());
    }
    utf8Argv.push_back(nullptr);
    if (!utf8Args.empty()) {
        argc = static_cast<int>(utf8Args.size());
        argv = utf8Argv.data();
    }
#endif

    CliOptions o;
    std::string error;
    if (!console::ParseCommandLine(argc, argv, o, error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
        if (o.json) {
            std::printf("%s\n", JsonObject()
                                    .Add("event", "done")
                                    .Add("exit_status", 2)
                                    .Add("outcome", "bad_command_line")
                                    .Add("reason", "bad command line: " + error)
                                    .Text()
                                    .c_str());
        }
        return static_cast<int>(LoadOutcome::BadCommandLine);
    }
    if (o.help) {
        std::fputs(console::UsageText().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s (%s) %s\n", kProgram, kProgramTitle,
                    GetVersionInfoString("ProductVersion").c_str());
        return 0;
    }
    if (o.listPorts) {
        constexpr int kPorts = 8;
        std::fputs(console::PortListText(DescribeComPorts(kPorts)).c_str(), stdout);
        return 0;
    }
    return Run(o);
}
