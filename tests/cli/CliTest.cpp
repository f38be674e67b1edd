// tolvane-cli run as a process against the simulated unit on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "Json.h"
#include "Output.h"
#include "Process.h"
#include "Terminal.h"
#include "app/LoaderApp.h"
#include "platform/ComPorts.h"
#include "platform/posix/TermiosPort.h"
#include "sim/SimUnit.h"
#include "support/ImageFiles.h"
#include "support/MemoryWindow.h"

namespace tolvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;


// True when every one of `wanted` is a whole line of `text`, in this order.
::testing::AssertionResult HasLinesInOrder(const std::string& text,
                                           const std::vector<std::string>& wanted) {
    // Each wanted line is searched for only after the previous match, so order counts and no line
    // of the text can match twice. For example, wanted {"a", "b"} in "b\na\n" fails: "a" is found
    // at index 1, and the search for "b" starts at index 2.
    const auto lines = Lines(text);
    auto at = lines.begin();
    for (const auto& w : wanted) {
        at = std::find(at, lines.end(), w);
        if (at == lines.end()) {
            return ::testing::AssertionFailure() << "no line (in order) " << w << "\nin:\n" << text;
        }
        // Moving past the match means two equal wanted lines need two equal lines in the text.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    // rfind starting at position 0 can only match at index 0, so this is a prefix test.
    return s.rfind(prefix, 0) == 0;
}

std::string Sha256Of(const std::string& path) {
    std::string sum;
    // Runs sha256sum through the shell with the path in single quotes. The sum stays empty if the
    // command cannot start or prints nothing.
    if (FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char buf[128] = {};
        if (std::fgets(buf, sizeof buf, p) != nullptr) {
            // The output is the 64-character hex digest followed by the file name, so only the
            // first 64 characters are kept.
            sum = std::string(buf).substr(0, 64);
        }
        pclose(p);
    }
    return sum;
}

// The line settings of a terminal device as anyone opening it finds them.
struct LineState {
    // Records whether tcgetattr succeeded, so that a device that could not be read is never taken
    // for unchanged settings.
    bool read = false;
    termios tio{};
};

LineState ReadLineState(const std::string& device) {
    LineState s;
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting on the line.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        s.read = ::tcgetattr(fd, &s.tio) == 0;
        ::close(fd);
    }
    return s;
}

::testing::AssertionResult SameLineState(const LineState& a, const LineState& b) {
    // If either side is unreadable the check fails, rather than comparing zero-filled settings.
    if (!a.read || !b.read) {
        return ::testing::AssertionFailure() << "line settings not readable";
    }
    // Compares the four flag words, both speeds and every control character; any difference fails
    // the check.
    if (a.tio.c_iflag != b.tio.c_iflag || a.tio.c_oflag != b.tio.c_oflag ||
        a.tio.c_cflag != b.tio.c_cflag || a.tio.c_lflag != b.tio.c_lflag ||
        cfgetispeed(&a.tio) != cfgetispeed(&b.tio) || cfgetospeed(&a.tio) != cfgetospeed(&b.tio) ||
        !std::equal(std::begin(a.tio.c_cc), std::end(a.tio.c_cc), std::begin(b.tio.c_cc))) {
        return ::testing::AssertionFailure()
               << "line settings differ: cflag " << std::hex << a.tio.c_cflag << " / "
               << b.tio.c_cflag << ", speed " << std::dec << cfgetospeed(&a.tio) << " / "
               << cfgetospeed(&b.tio);
    }
    return ::testing::AssertionSuccess();
}

// A simulated R15 unit and a program file for it (version 6) whose blocks are
// mostly all 0xFF, so that a load is quick.
struct Bench {
    // Starts the unit before writing the file. `started` records whether the unit came up, and
    // each test asserts it before going on.
    explicit Bench(const sim::UnitConfig& config = {}, double erasedShare = 0.95) : unit(config) {
        started = unit.Start();
        ProgramImage shape;
        shape.erasedShare = erasedShare;
        program = MakeProgramImage(shape);
        file = dir.Write("BRNR15M_V6.BIN", program);
    }
    // The device always follows "--port" at index 1 and the file is always last; tests overwrite
    // args[1] and args.back() on that basis. For example, Args({"--yes"}) gives {"--port", device,
    // "--yes", file}.
    std::vector<std::string> Args(std::vector<std::string> options) const {
        options.insert(options.begin(), {"--port", unit.DevicePath()});
        options.push_back(file);
        return options;
    }
    sim::SimUnit unit;
    bool started = false;
    TempDir dir;
    Bytes program;
    std::string file;
};

// ---- The outcomes, each with its exit status, texts, and what reached the unit ----

enum class UnitSees {
    WholeImage,   // start frame, every non-erased block, end frame; memory equals the file
    NoContact,    // nothing at all
    NothingSent,  // identified (or asked), but no frame of a load
    PartOfImage,  // a start frame and some blocks, no end frame
};

// One row of the outcome table. Its defaults describe a plain successful load, and each row sets
// only what differs.
struct OutcomeCase {
    const char* name;
    // A unit below the file's version means no question is asked.
    int unitVersion = 5;  // the file's is 6
    bool silent = false;
    bool wrongAcksOnBlock5 = false;
    bool shortReply = false;  // the short identity reply, type 0x78
    bool missingFile = false;
    bool missingPort = false;
    // Options go between the port and the file.
    std::vector<std::string> options{};
    const char* typed = nullptr;  // with a text, standard input is a terminal holding it
    int status = 0;
    // Must appear as whole lines of standard error in this order; other lines may come between
    // them.
    std::vector<std::string> errLines{};
    UnitSees sees = UnitSees::WholeImage;
};

// Fields a row leaves out keep their defaults. The exit statuses checked are 0 loaded, 3 port, 4
// unit, 5 file, 6 declined question and 7 failed load.
const OutcomeCase kOutcomes[] = {
    {.name = "Loaded",
     .status = 0,
     .errLines = {"unit: \"R15\"", "status: \" Connected\"", "main_status: \"Good Response\"",
                  "firmware: \" 148\"", "version: \" R15v01 / 5\"", "file_firm: \" Firmware: 148\"",
                  "file_version: \" Version: V1.60 \\\\ 6\"", "main_status: \"All Done\""},
     .sees = UnitSees::WholeImage},
    {.name = "PortNotOpened",
     .missingPort = true,
     .status = 3,
     .errLines = {"main_status: \"Unable to Open Com port\"", "status: \" No Connection\""},
     .sees = UnitSees::NoContact},
    {.name = "UnitNotAccepted",
     .silent = true,
     .status = 4,
     .errLines = {"main_status: \"No Response\"", "status: \" No Connection\""},
     .sees = UnitSees::NothingSent},
    {.name = "FileRefused",
     .missingFile = true,
     .status = 5,
     .errLines = {"status: \" Connected\"", "file_firm: \" Error in File\"",
                  "file_version: \" Not Found\""},
     .sees = UnitSees::NothingSent},
    {.name = "QuestionDeclinedWithoutTerminal",
     .unitVersion = 6,
     .status = 6,
     .errLines = {"question declined: \"Identical Versions\" (no terminal to ask; --yes "
                  "answers OK)"},
     .sees = UnitSees::NothingSent},
    {.name = "QuestionAnsweredByYes",
     .unitVersion = 6,
     .options = {"--yes"},
     .status = 0,
     .errLines = {"question: \"Identical Versions\" answered OK (--yes)",
                  "main_status: \"All Done\""},
     .sees = UnitSees::WholeImage},
    {.name = "QuestionAnsweredNoOnTerminal",
     .unitVersion = 7,
     .typed = "n\n",
     .status = 6,
     .errLines = {"question: \"Unit has later Version.\\n Load OLD? (Not Recomended!)\""},
     .sees = UnitSees::NothingSent},
    {.name = "QuestionAnsweredYesOnTerminal",
     .unitVersion = 7,
     .typed = "yes\n",
     .status = 0,
     .errLines = {"question: \"Unit has later Version.\\n Load OLD? (Not Recomended!)\"",
                  "main_status: \"All Done\""},
     .sees = UnitSees::WholeImage},
    {.name = "ShortReplyRefusedWithoutVariant9",
     .shortReply = true,
     .status = 4,
     .errLines = {"status: \" No Connection\""},
     .sees = UnitSees::NothingSent},
    {.name = "ShortReplyLoadedWithVariant9",
     .shortReply = true,
     .options = {"--variant", "9"},
     .status = 0,
     .errLines = {"status: \" Connected\"", "main_status: \"All Done\""},
     .sees = UnitSees::WholeImage},
    {.name = "LoadFailed",
     .wrongAcksOnBlock5 = true,
     .status = 7,
     .errLines = {"main_status: \"Load Failed\"", "status: \"No Connection\""},
     .sees = UnitSees::PartOfImage},
};

// Lets gtest print a failing case by its name.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class CliOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CliOutcome, ExitStatusTextsAndWhatReachedTheUnit) {
    const OutcomeCase& c = GetParam();
    sim::UnitConfig config;
    config.version = c.unitVersion;
    config.silent = c.silent;
    // The PartOfImage check below expects blocks 0 to 4 and then block 5 twice, after which no end
    // frame arrives.
    if (c.wrongAcksOnBlock5) {
        config.wrongAckTries[5] = {1, 2};
    }
    config.shortReply = c.shortReply;
    // Blocks 0 to 2 always hold data, so block 5 may not: make every block count.
    Bench b(config, c.wrongAcksOnBlock5 ? 0.0 : 0.95);
    ASSERT_TRUE(b.started);
    std::vector<std::string> args = b.Args(c.options);
    if (c.missingPort) {
        // Replaces the device that follows "--port" with a path that does not exist.
        args[1] = b.dir.Path() + "/no-such-device";
    }
    if (c.missingFile) {
        args.back() = b.dir.Path() + "/BRNR15M_GONE.BIN";
    }
    // Taken before the run, so the check at the end can show the program put the line's settings
    // back.
    const LineState before = ReadLineState(b.unit.DevicePath());

    Process::Options options;
    std::unique_ptr<TypedInput> input;
    // TypedInput gives the program a terminal as standard input, already holding the text, so a
    // question gets asked and answered there.
    if (c.typed != nullptr) {
        input = std::make_unique<TypedInput>(c.typed);
        ASSERT_TRUE(input->Ok());
        options.stdinFd = input->Terminal();
    }
    const RunResult r = RunProgram(kCli, args, options);

    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(HasLinesInOrder(r.err, c.errLines));
    EXPECT_EQ(r.out, "") << "nothing on standard output without --json";
    const auto lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    // The last line of standard error is always the summary; on failure it also carries the exit
    // status.
    if (c.status == 0) {
        EXPECT_TRUE(StartsWith(lines.back(), "tolvane-cli: loaded ")) << lines.back();
    } else {
        EXPECT_TRUE(StartsWith(lines.back(), "tolvane-cli: not loaded, ")) << lines.back();
        EXPECT_NE(lines.back().find("(exit status " + std::to_string(c.status) + ")"),
                  std::string::npos)
            << lines.back();
    }

    // Only an outcome that ends in an end frame waits for it; every other outcome takes its
    // snapshot at once.
    if (c.sees == UnitSees::WholeImage) {
        ASSERT_TRUE(b.unit.WaitForEndFrame(5000));
    }
    const sim::Received got = b.unit.Snapshot();
    switch (c.sees) {
        case UnitSees::WholeImage:
            EXPECT_EQ(got.startFrames.size(), 1u);
            // All-0xFF blocks are skipped, so there is one block frame per non-erased block.
            EXPECT_EQ(got.blockFrames.size(), NonErasedBlocks(b.program));
            EXPECT_EQ(b.unit.MemoryImage(0, b.program.size()), b.program);
            EXPECT_EQ(got.badChecksums, 0);
            break;
        case UnitSees::NoContact:
            EXPECT_EQ(got.identityRequests, 0);
            break;
        case UnitSees::NothingSent:
            EXPECT_GE(got.identityRequests, 1);
            EXPECT_TRUE(got.startFrames.empty());
            EXPECT_TRUE(got.blockFrames.empty());
            EXPECT_TRUE(got.endFrame.empty());
            break;
        case UnitSees::PartOfImage:
            EXPECT_EQ(got.startFrames.size(), 1u);
            EXPECT_EQ(got.blockFrames.size(), 5u + 2u) << "blocks 0 to 4, then block 5 twice";
            EXPECT_TRUE(got.endFrame.empty());
            break;
    }
    if (!c.missingPort) {
        EXPECT_TRUE(SameLineState(before, ReadLineState(b.unit.DevicePath())));
    }
}

// Test names come from the case names, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cli, CliOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Cli, SummaryLineGivesTheFiguresTheUnitAndTheImageDigest) {
    Bench b;
    ASSERT_TRUE(b.started);
    const RunResult r = RunProgram(kCli, b.Args({"--quiet"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << "--quiet: the final line only\n" << r.err;
    // The skipped count is 2560 minus the blocks sent, matching the "Block 2560 of 2560" total
    // that the progress line shows.
    const std::size_t sent = NonErasedBlocks(b.program);
    const std::string figures = "tolvane-cli: loaded 327680 bytes, " + std::to_string(sent) +
                                " blocks written, " + std::to_string(2560 - sent) +
                                " all-0xFF blocks skipped, ";
    EXPECT_TRUE(StartsWith(lines[0], figures)) << lines[0];
    // The ratio before " x" varies from run to run, so only the text after it is matched, along
    // with the file's digest.
    EXPECT_NE(lines[0].find(" x the line's limit at 115200 bit/s; unit R15, firmware 148, "
                            "version \"R15v01\" / 5; SHA-256 " +
                            Sha256Of(b.file)),
              std::string::npos)
        << lines[0];
}

// The window started with a file and tolvane-cli are one loader: what reaches
// the unit is the same, request for request and byte for byte.
TEST(Cli, SendsTheSameBytesAsTheWindowInItsAutomaticMode) {
    // Each loader gets its own unit, so each snapshot holds the requests of one run only.
    Bench window;
    ASSERT_TRUE(window.started);
    {
        MemoryWindow wnd;
        TermiosPort port;
        // Maps COM1 to the simulated device only for the window's run, and is unset afterwards so
        // later runs don't inherit it.
        setenv("TOLVANE_COM1", window.unit.DevicePath().c_str(), 1);
        int status = -1;
        // Passes the window's own automatic command text with COM1 and the file. On failure the
        // text of item 1011 is shown with the assertion.
        LoaderApp::InitInstance("- c1 s0 f" + window.file, wnd, port, &status);
        unsetenv("TOLVANE_COM1");
        ASSERT_EQ(status, 0) << wnd.GetItemText(1011);
    }
    ASSERT_TRUE(window.unit.WaitForEndFrame(5000));

    Bench cli;
    ASSERT_TRUE(cli.started);
    // The command-line loader is also given COM1, through the same variable, so both reach their
    // unit by the same port name.
    const RunResult r = RunProgram(kCli, cli.Args({"--port", "COM1"}),
                                   {.setEnv = {{"TOLVANE_COM1", cli.unit.DevicePath()}}});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(cli.unit.WaitForEndFrame(5000));

    const sim::Received a = window.unit.Snapshot();
    const sim::Received b = cli.unit.Snapshot();
    // Requests are compared count for count and frames byte for byte.
    EXPECT_EQ(a.identityRequests, b.identityRequests);
    EXPECT_EQ(a.versionRequests, b.versionRequests);
    EXPECT_EQ(a.startFrames, b.startFrames);
    EXPECT_EQ(a.blockFrames, b.blockFrames);
    EXPECT_EQ(a.endFrame, b.endFrame);
    // Stray or unfinished bytes are checked only on the command-line run.
    EXPECT_EQ(b.junkBytes, 0);
    EXPECT_EQ(b.incompleteRequests, 0);
}

TEST(Cli, SpeedAndVerboseReachTheLine) {
    // Nearly every block is all 0xFF, so the load is short; only the line setup and the hex trace
    // are of interest here.
    Bench b({}, 0.999);
    ASSERT_TRUE(b.started);
    const RunResult r = RunProgram(kCli, b.Args({"--speed", "19200", "--verbose"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("] line 19200 bit/s, 8 data bits: ok\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("] -> E0 01\n"), std::string::npos) << "the identity request in hex";
    const sim::Received got = b.unit.Snapshot();
    // Exactly one identity request: the trace line above is that one request, not a retry.
    EXPECT_EQ(got.identityRequests, 1);
}

// Standard error on a terminal: the progress is one line redrawn in place,
// not a line per block.
TEST(Cli, ProgressOnATerminalIsOneLineUpdatedInPlace) {
    // Half the blocks are sent, so there is enough progress to be redrawn many times.
    Bench b({}, 0.5);  // some 1300 blocks sent
    ASSERT_TRUE(b.started);
    TypedInput terminal("");
    ASSERT_TRUE(terminal.Ok());
    std::string shown;
    std::atomic<bool> done{false};
    // Drains the terminal while the program runs, so its writes to the terminal don't stall on a
    // full buffer.
    std::thread reader([&] {
        char buf[4096];
        pollfd p{terminal.Master(), POLLIN, 0};
        // After `done` the loop goes on only while data is already waiting, so output written just
        // before exit is still kept.
        while (!done || ::poll(&p, 1, 0) > 0) {
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(terminal.Master(), buf, sizeof buf);
                // An end or an error on the master side ends reading.
                if (n <= 0) {
                    break;
                }
                shown.append(buf, static_cast<std::size_t>(n));
            }
        }
    });
    // Only standard error goes to the terminal; standard output stays captured.
    Process p(kCli, b.Args({}), {.stderrFd = terminal.Terminal()});
    const bool ended = p.Wait();
    // Set only after the program ended, so the reader's final pass sees everything it wrote.
    done = true;
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(p.ExitStatus(), 0) << shown;

    // The terminal turns each line end into CR LF; every other CR begins a redraw.
    std::size_t lineEnds = 0;
    std::size_t redraws = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\n') {
            ++lineEnds;
        } else if (shown[i] == '\r' && (i + 1 >= shown.size() || shown[i + 1] != '\n')) {
            ++redraws;
        }
    }
    EXPECT_GE(redraws, 1u) << shown;
    // Progress drawn as a line per block would give far more line ends than this.
    EXPECT_LE(lineEnds, 12u) << "status lines, one progress line and the final line\n" << shown;
    EXPECT_NE(shown.find("] 100%  Writing Block 2560 of 2560  "), std::string::npos) << shown;
    // ESC [K clears the rest of the line, so a shorter redraw leaves no old characters behind.
    EXPECT_NE(shown.find(" left\x1b[K"), std::string::npos);
    EXPECT_NE(shown.find("main_status: \"All Done\""), std::string::npos);
}

// Standard input a terminal, standard error a file: the person at the
// terminal must still see what is asked.
TEST(Cli, AQuestionIsShownOnTheTerminalWhenStandardErrorGoesElsewhere) {
    sim::UnitConfig config;
    // A unit version above the file's 6 makes the program ask whether to load an older version.
    config.version = 7;
    Bench b(config);
    ASSERT_TRUE(b.started);
    TypedInput terminal("n\n");
    ASSERT_TRUE(terminal.Ok());
    // Standard error is captured, not a terminal, so the question can only reach the person
    // through the terminal on standard input.
    const RunResult r = RunProgram(kCli, b.Args({}), {.stdinFd = terminal.Terminal()});
    EXPECT_EQ(r.status, 6) << r.err;
    std::string shown;
    char buf[4096];
    pollfd p{terminal.Master(), POLLIN, 0};
    // The program has already ended, so this reads only what is still buffered; 100 ms without new
    // data ends the loop.
    while (::poll(&p, 1, 100) > 0) {
        const ssize_t n = ::read(terminal.Master(), buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        shown.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(shown.find("question: \"Unit has later Version.\\n Load OLD? (Not Recomended!)\""),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Answer OK? Type y or yes for OK, anything else for Cancel: "),
              std::string::npos)
        << shown;
}

// ---- Ctrl-C in the middle of a load ----

TEST(Cli, InterruptMidLoadStopsBetweenFramesAndPutsTheLineBack) {
    sim::UnitConfig config;
    // Slows the unit to the line's real rate, so the load lasts long enough to be interrupted part
    // way.
    config.paceBaud = 115200;  // a whole load takes half a minute: time to interrupt it
    // With no block erased, every block is sent.
    Bench b(config, 0.0);
    ASSERT_TRUE(b.started);
    const LineState before = ReadLineState(b.unit.DevicePath());

    Process p(kCli, b.Args({}));
    ASSERT_TRUE(p.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until 20 block frames have arrived, or 30 seconds have passed, so the signal lands
    // mid-load.
    while (b.unit.Snapshot().blockFrames.size() < 20 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(b.unit.Snapshot().blockFrames.size(), 20u) << "the load did not get going";
    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(10000)) << "did not end after SIGINT";

    // 128 plus SIGINT's number 2.
    EXPECT_EQ(p.ExitStatus(), 130) << p.Err();
    EXPECT_TRUE(
        HasLinesInOrder(p.Err(), {"main_status: \"Load Failed\"", "status: \"No Connection\""}));
    EXPECT_TRUE(StartsWith(Lines(p.Err()).back(),
                           "tolvane-cli: not loaded, stopped by a signal: signal 2, "))
        << p.Err();
    // Nothing more arrives once the loader has gone: no end frame, no further block.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Two snapshots 200 ms apart with equal block counts show nothing more was sent after the
    // program ended.
    const sim::Received got = b.unit.Snapshot();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(b.unit.Snapshot().blockFrames.size(), got.blockFrames.size());
    EXPECT_TRUE(got.endFrame.empty());
    // Fewer blocks than the full image shows the load really was cut short.
    EXPECT_LT(got.blockFrames.size(), NonErasedBlocks(b.program));
    EXPECT_EQ(got.badChecksums, 0) << "the frame in flight was finished or not begun";
    EXPECT_TRUE(SameLineState(before, ReadLineState(b.unit.DevicePath())));
}

TEST(Cli, InterruptWhileAQuestionWaitsEndsWithoutSendingAnything) {
    sim::UnitConfig config;
    // Equal to the file's version, which brings the "Identical Versions" question.
    config.version = 6;
    Bench b(config);
    ASSERT_TRUE(b.started);
    // A terminal with nothing typed, so the question waits for an answer that never comes.
    TypedInput nobodyTypes("");
    ASSERT_TRUE(nobodyTypes.Ok());
    Process p(kCli, b.Args({}), {.stdinFd = nobodyTypes.Terminal()});
    ASSERT_TRUE(p.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sends the signal only once the prompt has appeared, so the stop interrupts the question
    // itself.
    while (p.ErrSoFar().find("Answer OK?") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(10000)) << "a question must not hold off a stop";
    EXPECT_EQ(p.ExitStatus(), 130) << p.Err();
    EXPECT_TRUE(HasLinesInOrder(p.Err(), {"question: \"Identical Versions\""}));
    const sim::Received got = b.unit.Snapshot();
    EXPECT_TRUE(got.startFrames.empty());
    EXPECT_TRUE(got.blockFrames.empty());
}

// ---- --json ----

TEST(Cli, JsonLinesCarryEveryTextExactlyAndEndWithTheSummary) {
    sim::UnitConfig config;
    // Bytes a naive writer would get wrong: a quote, a backslash, a control
    // character and one above 0x7F.
    config.versionText = std::string("Q\"\\\x01\xE9z", 6);
    Bench b(config);
    ASSERT_TRUE(b.started);
    const RunResult r = RunProgram(kCli, b.Args({"--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // On success with --json, all output goes to standard output as JSON lines.
    EXPECT_EQ(r.err, "") << "with --json a successful load writes nothing on standard error";
    const std::vector<Json> events = JsonLines(r.out);
    ASSERT_GE(events.size(), 3u);

    std::vector<std::pair<std::string, std::string>> statuses;
    int lastPercent = -1;
    int progressEvents = 0;
    for (const Json& e : events) {
        // Status events are collected as field and text pairs. Progress events must never go down
        // in percent and must always count out of 2560 blocks.
        if (e["event"].text == "status") {
            statuses.emplace_back(e["field"].text, e["text"].text);
        } else if (e["event"].text == "progress") {
            ++progressEvents;
            EXPECT_GE(e["percent"].number, lastPercent);
            lastPercent = static_cast<int>(e["percent"].number);
            EXPECT_TRUE(StartsWith(e["text"].text, "Writing Block ")) << e["text"].text;
            EXPECT_EQ(e["high"].number, 2560);
        }
    }
    // The version field as the window shows it: a leading space, the unit's text, " / " and the
    // unit's version 5.
    const std::string versionField = std::string(" Q\"\\\x01\xE9z / 5");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        std::make_pair(std::string("version"), versionField)),
              statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        std::make_pair(std::string("main_status"), std::string("All Done"))),
              statuses.end());
    EXPECT_EQ(lastPercent, 100);
    EXPECT_GT(progressEvents, 0);
    // At most one event per percent from 0 to 100, whatever the block count.
    EXPECT_LE(progressEvents, 101) << "progress once per percent, not once per block";

    const Json& done = events.back();
    EXPECT_EQ(done["event"].text, "done");
    EXPECT_EQ(done["exit_status"].number, 0);
    EXPECT_EQ(done["outcome"].text, "loaded");
    EXPECT_EQ(done["unit"]["name"].text, "R15");
    EXPECT_EQ(done["unit"]["firmware"].number, 148);
    // The raw version text must come back byte for byte after JSON escaping and parsing.
    EXPECT_EQ(done["unit"]["version_text"].text, std::string("Q\"\\\x01\xE9z"));
    EXPECT_EQ(done["unit"]["version"].number, 5);
    EXPECT_EQ(done["bytes"].number, 327680);
    EXPECT_EQ(done["blocks_written"].number, static_cast<double>(NonErasedBlocks(b.program)));
    EXPECT_EQ(done["blocks_skipped"].number,
              2560.0 - static_cast<double>(NonErasedBlocks(b.program)));
    EXPECT_EQ(done["sha256"].text, Sha256Of(b.file));
    EXPECT_GT(done["ratio_to_line_limit"].number, 0);
}

TEST(Cli, JsonRecordsADeclinedQuestionAndWhy) {
    sim::UnitConfig config;
    config.version = 6;
    Bench b(config);
    ASSERT_TRUE(b.started);
    // Standard input here is not a terminal, so the question is declined without being asked.
    const RunResult r = RunProgram(kCli, b.Args({"--json", "--quiet"}));
    EXPECT_EQ(r.status, 6);
    const std::vector<Json> events = JsonLines(r.out);
    ASSERT_GE(events.size(), 2u);
    const auto question = std::find_if(events.begin(), events.end(),
                                       [](const Json& e) { return e["event"].text == "question"; });
    ASSERT_NE(question, events.end());
    EXPECT_EQ((*question)["text"].text, "Identical Versions");
    EXPECT_EQ((*question)["answer"].text, "cancel");
    EXPECT_EQ((*question)["by"].text, "none");
    EXPECT_EQ(events.back()["event"].text, "done");
    EXPECT_EQ(events.back()["exit_status"].number, 6);
    EXPECT_EQ(events.back()["outcome"].text, "declined");
    EXPECT_EQ(events.back()["reason"].text, "a question was declined: \"Identical Versions\"");
    // Even with --json and --quiet, the decline is still written to standard error.
    EXPECT_TRUE(HasLinesInOrder(r.err, {"question declined: \"Identical Versions\" (no terminal "
                                        "to ask; --yes answers OK)"}));
    EXPECT_TRUE(b.unit.Snapshot().startFrames.empty());
}

// ---- The command line ----

TEST(Cli, BadCommandLinesExitWith2AndContactNoUnit) {
    const std::vector<std::vector<std::string>> cases = {
        {},                            // no FILE
        {"a.bin", "b.bin"},            // two
        {"--speed", "1234", "a.bin"},  // no such speed
        {"-s", "115201", "a.bin"},
        {"--port", "COM9", "a.bin"},  // the list ends at COM 8
        {"--port", "COM0", "a.bin"},
        {"--port", "ttyUSB0", "a.bin"},  // neither COMn nor a path
        {"--variant", "12", "a.bin"},
        {"--bogus", "a.bin"},
        {"-z", "a.bin"},
        {"a.bin", "--port"},  // a value missing
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) {
            shown += a + " ";
        }
        // COM1 is given an existing device, so a failure here comes from the command line and not
        // from a missing port.
        const RunResult r = RunProgram(kCli, args, {.setEnv = {{"TOLVANE_COM1", "/dev/null"}}});
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_TRUE(StartsWith(r.err, "tolvane-cli: ")) << shown << r.err;
        EXPECT_NE(r.err.find("Try 'tolvane-cli --help'."), std::string::npos) << shown;
        // No main_status line shows that no load was begun.
        EXPECT_EQ(r.err.find("main_status"), std::string::npos) << shown << "no load begun";
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(Cli, HelpVersionAndPortListEndAtOnce) {
    const RunResult help = RunProgram(kCli, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(StartsWith(help.out, "Usage: tolvane-cli [OPTION]... FILE\n"));
    for (const char* line :
         {"  -p, --port PORT     COM1 to COM8 (the window's list, the same devices) or a device",
          "      --json          one JSON object per line on standard output: status, progress,",
          "                      replace the T), read in UTC unless it ends in Z, +HH:MM or",
          "        --outcome KEY loaded, already_current, identified, port_not_opened,",
          "  0    loaded", "  7    the load failed (\"Load Failed\")",
          "  128+n  ended by signal n (130 for Ctrl-C); the port's settings are put back"}) {
        EXPECT_TRUE(HasLinesInOrder(help.out, {line}));
    }
    // The short options must print exactly what the long ones do.
    EXPECT_EQ(RunProgram(kCli, {"-h"}).out, help.out);

    const RunResult version = RunProgram(kCli, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tolvane-cli (Brennic Tolvane) V 1.50\n");
    EXPECT_EQ(RunProgram(kCli, {"-V"}).out, version.out);

    TempDir dir;
    Process::Options env;
    std::string expected;
    // Each COM n is mapped to a path in an empty directory, so every line reports the device as
    // absent.
    for (int n = 1; n <= 8; ++n) {
        const std::string device = dir.Path() + "/tty" + std::to_string(n);
        env.setEnv.emplace_back("TOLVANE_COM" + std::to_string(n), device);
        expected += "COM " + std::to_string(n) + " opens " + device + " (from TOLVANE_COM" +
                    std::to_string(n) + ")\n    (the device is not present now)\n";
    }
    const RunResult list = RunProgram(kCli, {"--list-ports"}, env);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, expected);
}

// Ports without a device are said once, together; with none at all, one line
// says so and how to name a device.
TEST(Cli, PortListSaysOnceWhatHasNoDevice) {
    Process::Options env;
    // Clears all eight variables first, so that only COM2 is mapped in this run.
    for (int n = 1; n <= 8; ++n) {
        env.unsetEnv.push_back("TOLVANE_COM" + std::to_string(n));
    }
    env.setEnv.emplace_back("TOLVANE_COM2", "/dev/null");
    // The exact text is checked only where the machine has no serial device of its own, since any
    // such device would change the list.
    const bool noneHere = ListSerialDevices().empty();
    const RunResult some = RunProgram(kCli, {"--list-ports"}, env);
    EXPECT_EQ(some.status, 0);
    if (noneHere) {
        EXPECT_EQ(some.out,
                  "COM 2 opens /dev/null (from TOLVANE_COM2)\n"
                  "COM 1, COM 3 to COM 8: no serial device (name one with TOLVANE_COMn=/dev/... or "
                  "-p /dev/...).\n");
    }
    env.setEnv.clear();
    const RunResult none = RunProgram(kCli, {"--list-ports"}, env);
    EXPECT_EQ(none.status, 0);
    if (noneHere) {
        EXPECT_EQ(none.out,
                  "No serial device is present. Plug in a USB serial adapter, or name a device: "
                  "set TOLVANE_COM1=/dev/ttyUSB0 (any serial device path; COM 2 to COM 8 alike) "
                  "before starting, or give it with -p /dev/ttyUSB0.\n");
    }
    // Wherever it runs, no hint is given twice.
    for (const RunResult* r : {&some, &none}) {
        const auto lines = Lines(r->out);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Holds whether or not the exact text was checked: every line occurs once.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[i]), 1) << r->out;
        }
    }
}

TEST(Cli, APortGivenByItsPathIsNamedByItAloneWhenItDoesNotOpen) {
    Bench b;
    ASSERT_TRUE(b.started);
    std::vector<std::string> args = b.Args({});
    const std::string gone = b.dir.Path() + "/no-such-device";
    args[1] = gone;
    const RunResult r = RunProgram(kCli, args);
    EXPECT_EQ(r.status, 3);
    const auto lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    // A port given by its path is named by that path alone, with no COM number.
    EXPECT_EQ(lines.back(),
              "tolvane-cli: not loaded, the port could not be opened: \"Unable to "
              "Open Com port\" (No such device: " +
                  gone + ". Is the adapter plugged in?) (exit status 3)");
}

#ifdef TOLVANE_QT_EXE
// The window started where there is no display says so instead of aborting.
TEST(Window, WithoutADisplayExitsWith2AndNamesTheTerminalLoader) {
    // Unsetting all three variables guarantees there is no display, whatever the test machine has.
    const Process::Options noDisplay{.unsetEnv = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}};
    const RunResult r = RunProgram(TOLVANE_QT_EXE, {"-", "c1", "fBRNR15M_V6.BIN"}, noDisplay);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tolvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); use tolvane-cli "
              "to load from a terminal or a script\n");

    const RunResult version = RunProgram(TOLVANE_QT_EXE, {"--version"}, noDisplay);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Brennic Tolvane  V 1.50\n");
    const RunResult help = RunProgram(TOLVANE_QT_EXE, {"--help"}, noDisplay);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(StartsWith(help.out, "Usage: tolvane [ cN] [ sN] [ xN] [ fFILE]\n"));
    // Only as the whole argument text: with anything more it is the window's own parse.
    EXPECT_EQ(RunProgram(TOLVANE_QT_EXE, {"--help", "c1"}, noDisplay).status, 2);
}
#endif

}  // namespace
}  // namespace tolvane::test
