// tolvane-cli: the loader on a terminal, for scripts and machines without a display.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>

#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "app/LoadOutcome.h"
#include "app/VersionInfo.h"
#include "platform/ComPorts.h"
#include "platform/StopRequest.h"
#include "platform/TracingPort.h"
#include "record/LineStore.h"
#include "record/Recorder.h"
#include "res/ProgramTitle.h"
#include "ui/console/CommandLine.h"
#include "ui/console/ConsoleView.h"
#include "ui/console/Fleet.h"
#include "ui/console/PortHints.h"
#include "ui/console/TextOut.h"

namespace {

using namespace tolvane;
using console::CliOptions;
using console::JsonObject;
using console::kProgram;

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

// Colour on standard error: a terminal that has it, and no NO_COLOR.
bool ColourWanted(bool errIsTerminal) {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    if (!errIsTerminal || (noColour != nullptr && noColour[0] != '\0')) {
        return false;
    }
#ifdef _WIN32
    // The console draws colours only once asked to read escape sequences.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return (term == nullptr || std::string(term) != "dumb") && GetConsoleMode(err, &mode) != 0 &&
           SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return term != nullptr && std::string(term) != "dumb";
#endif
}

// A password in the record's address works, but is taken out of what the
// process list shows of this process, and its owner told once of the better way.
void HidePassword(const CliOptions& o, int argc, char** argv) {
    const std::string advice = record::HidePasswordOfRecord(o.record, argc, argv);
    if (!advice.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, advice.c_str());
    }
}

int Run(const CliOptions& o, const std::string& program, const std::vector<std::string>& args) {
    console::ConsoleSettings set;
    set.quiet = o.quiet;
    set.askInput = IsTerminal(stdin);
    set.errIsTerminal = IsTerminal(stderr);
    set.colour = ColourWanted(set.errIsTerminal);
    const bool trace = o.verbose || TracingPort::Wanted();
    set.sparseProgress = trace;
    set.columns = TerminalColumns();

    if (o.check) {
        return console::RunCheck(o);
    }
    if (!o.retireBefore.empty()) {
        return console::RunRetire(o);
    }
    if (o.history || o.setAside || o.resendSetAside) {
        // An address libpq cannot read is refused before anything is done.
        const std::string target = console::RecordTarget(o);
        std::string why;
        if (record::IsLineTarget(target) && !record::LineStore::CheckUri(target, why)) {
            std::fprintf(stderr, "%s: the line's database cannot be reached by that address: %s\n",
                         kProgram, why.c_str());
            return static_cast<int>(LoadOutcome::BadCommandLine);
        }
        return o.history    ? console::RunHistory(o)
               : o.setAside ? console::RunSetAside(o)
                            : console::RunResendSetAside(o);
    }
    std::FILE* jsonFile = nullptr;
    if (o.json) {
        set.json = stdout;
        set.lines = false;
    } else if (!o.jsonFile.empty()) {
        jsonFile = std::fopen(o.jsonFile.c_str(), "w");
        if (jsonFile == nullptr) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, o.jsonFile.c_str(),
                         std::strerror(errno));
            return static_cast<int>(LoadOutcome::BadCommandLine);
        }
        set.json = jsonFile;
    }
    set.prompt = PromptTerminal(set.askInput, set.errIsTerminal);
    const int status = console::RunLoads(o, set, trace, program, args);
    if (set.prompt != nullptr) {
        std::fclose(set.prompt);
    }
    if (jsonFile != nullptr) {
        std::fclose(jsonFile);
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
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : kProgram;
    const std::vector<std::string> args(argv + 1, argv + argc);
    HidePassword(o, argc, argv);
    return Run(o, program, args);
}
