// tolvane-cli: the loader on a terminal, for scripts and machines without a display.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>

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
#include "ui/console/Fleet.h"
#include "ui/console/PortHints.h"
#include "ui/console/TextOut.h"
#include "ui/console/UnitRun.h"

namespace {

using namespace tolvane;
using console::CliOptions;
using console::JsonObject;
using console::kProgram;
using console::PortChoice;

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

// The terminal a question is typed on, when standard error is not it: the
// prompt goes there too, or a person would answer a question never seen.
std::FILE* PromptTerminal(bool askInput, bool errIsTerminal) {
    if (!askInput || errIsTerminal) {
        return nullptr;
    }
#ifdef _WIN32
    return std::fopen("CONOUT$", "w");
#else
    const char* name = ttyname(STDIN_FILENO);
    return std::fopen(name != nullptr ? name : "/dev/tty", "w");
#endif
}

// A device named twice (a path, and the "COM n" that opens it) is one port:
// the last naming counts, as when --port took a single port.
void OnePortPerDevice(CliOptions& o) {
    std::vector<PortChoice> kept;
    std::vector<std::string> devices;
    for (auto it = o.ports.rbegin(); it != o.ports.rend(); ++it) {
        const std::string device = console::DeviceOf(*it);
        if (!device.empty() && std::find(devices.begin(), devices.end(), device) != devices.end()) {
            continue;
        }
        devices.push_back(device);
        kept.insert(kept.begin(), *it);
    }
    o.ports = kept;
    if (!o.ports.empty()) {
        o.portSel = o.ports.back().portSel;
        o.portDevice = o.ports.back().device;
        o.portName = o.ports.back().name;
    }
}

int Run(CliOptions o, const std::vector<std::string>& args) {
    OnePortPerDevice(o);
    console::ConsoleSettings set;
    set.json = o.json;
    set.quiet = o.quiet;
    set.yes = o.yes;
    set.onlyNewer = o.onlyNewer;
    set.askInput = IsTerminal(stdin);
    set.errIsTerminal = IsTerminal(stderr);
    const bool trace = o.verbose || TracingPort::Wanted();
    set.sparseProgress = trace;
    set.columns = TerminalColumns();

    if (o.check) {
        return console::RunCheck(o, set);
    }
    set.prompt = PromptTerminal(set.askInput, set.errIsTerminal);
    int status = 0;
    if (o.identify) {
        status = console::RunIdentify(o, set, trace);
    } else if (o.Bench()) {
        status = console::RunFleet(o, set, trace, args);
    } else {
        // One port, as it has always been.
        const PortChoice port = o.ports.empty() ? PortChoice{0, "", "COM1"} : o.ports.front();
        const console::UnitResult u = console::RunUnit(o, port, set, ImageSnapshot{}, trace);
        if (o.json) {
            std::printf("%s\n", console::DoneObject(u, o, false).Text().c_str());
            std::fflush(stdout);
        }
        if (!o.json || o.quiet || u.status != 0) {
            std::fprintf(stderr, "%s\n", console::FinalLine(u, o.baud).c_str());
        }
        status = u.status;
    }
    if (set.prompt != nullptr) {
        std::fclose(set.prompt);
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
    return Run(o, std::vector<std::string>(argv + 1, argv + argc));
}
