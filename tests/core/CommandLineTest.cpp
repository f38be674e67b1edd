/*
 * Tests how command-line text becomes loader settings, and how the command-line tools take or
 * refuse their words. A parameterised suite feeds argument text to LoaderApp::ReadOptions and
 * compares the five dialog fields it fills. Another test checks how ArgumentText joins argv into
 * that text. The file option is then followed through OnInitDialog into the path, the name and
 * edit item 1000, and list positions are checked against the window's selections. The last two
 * tests run ParseCommandLine or ParseBenchCommandLine over tables of expected error text, and run
 * HideInCommandLine over one contiguous argument block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/LoaderApp.h"
#include "app/LoaderDlg.h"
#include "fleet/CommandLine.h"
#include "platform/ArgvScrub.h"
#include "support/MemoryWindow.h"
#include "support/PortDouble.h"

namespace tolvane {
namespace {

// One row of the option table: the text given to ReadOptions and the five dialog values expected
// after it.
struct OptionCase {
    const char* args;  // the argument text as it reaches the parse
    // A list position: the tables expect the c digit minus one ("c3" gives 2, "c9" gives 8), while
    // s and x keep their digit ("s4" gives 4, "x9" gives 9); "c0", "c12", "c-3", a bare "c", "sX"
    // and a bare "x" all leave 0.
    int portSel;
    int baudSel;
    int variant;
    // True in exactly the rows with a lower-case f option, even "c3 f", whose path is empty.
    bool autoLoad;
    const char* cmdFile;
};

// Names the case in test output (the raw bytes of the struct hold padding).
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << "\"" << c.args << "\"";
}

// Fixture for the parameterised suite; PrintTo above names each instance by its argument text.
class CommandLine : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CommandLine, ReadsTheFourOptionsIntoTheDialog) {
    const OptionCase& c = GetParam();
    test::MemoryWindow wnd;
    test::PortDouble port;
    LoaderDlg dlg(wnd, port);
    // Starts from false so that a true result can only come from an f in the text; the empty text
    // must leave it false.
    dlg.m_bAutoLoad = false;
    LoaderApp::ReadOptions(c.args, dlg);
    EXPECT_EQ(dlg.m_nPortSel, c.portSel);
    EXPECT_EQ(dlg.m_nBaudSel, c.baudSel);
    EXPECT_EQ(dlg.m_nVariant, c.variant);
    EXPECT_EQ(dlg.m_bAutoLoad, c.autoLoad);
    EXPECT_EQ(dlg.m_strCmdFile, c.cmdFile);
}

// The "x c3" row shows that an x followed by a blank sets no variant. In "- s3 s1 c5 c2" only s3
// and c5 count, giving baud 3 and port 4. In "- fC:\\a.bin c2" the c2 inside the path still sets
// port 1.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        OptionCase{"", 0, 0, 0, false, ""},
        // An option at the very start has no blank before it.
        OptionCase{"c2 s1 fC:\\a.bin", 0, 1, 0, true, "C:\\a.bin"},
        OptionCase{"x c3 s1 fC:\\a.bin", 2, 1, 0, true, "C:\\a.bin"},
        OptionCase{"- c1", 0, 0, 0, false, ""}, OptionCase{"- c0", 0, 0, 0, false, ""},
        OptionCase{"- c8", 7, 0, 0, false, ""}, OptionCase{"- c9", 8, 0, 0, false, ""},
        OptionCase{"- c12", 0, 0, 0, false, ""}, OptionCase{"- c", 0, 0, 0, false, ""},
        OptionCase{"- c-3", 0, 0, 0, false, ""}, OptionCase{"- s4", 0, 4, 0, false, ""},
        OptionCase{"- s7", 0, 7, 0, false, ""}, OptionCase{"- sX", 0, 0, 0, false, ""},
        OptionCase{"- x9", 0, 0, 9, false, ""}, OptionCase{"- x", 0, 0, 0, false, ""},
        // Only the first occurrence counts.
        OptionCase{"- s3 s1 c5 c2", 4, 3, 0, false, ""},
        OptionCase{"- f C:\\a.bin", 0, 0, 0, true, " C:\\a.bin"},
        OptionCase{"- fC:\\a.bin", 0, 0, 0, true, "C:\\a.bin"},
        // Everything after f belongs to the path, and is searched for options too.
        OptionCase{"- fC:\\a.bin c2", 1, 0, 0, true, "C:\\a.bin c2"},
        OptionCase{"- fC:\\my s2\\a.bin", 0, 2, 0, true, "C:\\my s2\\a.bin"},
        OptionCase{"- f/data/BRNR15M.BIN", 0, 0, 0, true, "/data/BRNR15M.BIN"},
        OptionCase{"- c3 f", 2, 0, 0, true, ""},
        // Upper-case letters are no options.
        OptionCase{"- C2 S1 X9 FC:\\a.bin", 0, 0, 0, false, ""},
        OptionCase{"- c2 x9 s3 f/tmp/a b.bin", 1, 3, 9, true, "/tmp/a b.bin"}));

// ArgumentText skips argv[0], joins the rest with one blank each and drops blanks and tabs before
// the first word. Blanks inside an argument are kept, and an empty first argument leaves nothing
// before "c2".
TEST(CommandLine, ArgumentTextJoinsArgumentsAndDropsLeadingBlanks) {
    struct Case {
        std::vector<const char*> argv;
        const char* text;
    };
    const Case cases[] = {
        {{"tolvane"}, ""},
        {{"tolvane", "c2"}, "c2"},
        {{"tolvane", "-", "c2", "s1"}, "- c2 s1"},
        {{"tolvane", "  \t c2", "s1"}, "c2 s1"},
        {{"tolvane", "", "c2"}, "c2"},
        {{"tolvane", "x", "fC:\\a b.bin"}, "x fC:\\a b.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoaderApp::ArgumentText(static_cast<int>(c.argv.size()), c.argv.data()), c.text);
    }
}

// Each case reads "- f" plus a path, then initialises the dialog. The path is expected whole, and
// the name is what follows the last separator, so "/data/fw/" gives an empty name. Off Windows a
// backslash is no separator, so "C:\\data\\a.bin" is its own name.
TEST(CommandLine, FileOptionFillsBothNamesAndTheEditAtInitialisation) {
    struct Case {
        const char* cmdFile;
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/data/fw/a.bin", "/data/fw/a.bin", "a.bin"},
        {"a.bin", "a.bin", "a.bin"},
        {"/data/fw/", "/data/fw/", ""},
#ifdef _WIN32
        // Windows separates folders with either slash, and a drive from the rest.
        {"C:\\data\\a.bin", "C:\\data\\a.bin", "a.bin"},
        {"Z:/data\\fw/a.bin", "Z:/data\\fw/a.bin", "a.bin"},
        {"C:a.bin", "C:a.bin", "a.bin"},
#else
        {"C:\\data\\a.bin", "C:\\data\\a.bin", "C:\\data\\a.bin"},
#endif
        {"", "", ""},
    };
    for (const auto& c : cases) {
        test::MemoryWindow wnd;
        test::PortDouble port;
        LoaderDlg dlg(wnd, port);
        LoaderApp::ReadOptions(std::string("- f") + c.cmdFile, dlg);
        // An ASSERT inside the loop ends the whole test, not just this case, since every later
        // check depends on the file option having been read.
        ASSERT_TRUE(dlg.m_bAutoLoad);
        // The path, name and edit text are only compared after OnInitDialog, which is where the
        // file option reaches them.
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.m_strFilePath, c.path);
        EXPECT_EQ(dlg.m_strFileName, c.name);
        EXPECT_EQ(wnd.GetItemText(1000), c.name);
    }
}

// "c9" becomes position 8, which leaves port list 1004 with no selection (-1), while "s3" selects
// position 3 in baud list 1005.
TEST(CommandLine, ListPositionsOutsideTheListsLeaveNoSelection) {
    test::MemoryWindow wnd;
    test::PortDouble port;
    LoaderDlg dlg(wnd, port);
    LoaderApp::ReadOptions("- c9 s3", dlg);
    dlg.OnInitDialog();
    EXPECT_EQ(wnd.GetCurSel(1004), -1);
    EXPECT_EQ(wnd.GetCurSel(1005), 3);
}

// The words of tolvane-cli (and of the bench windows) about the record's
// audit and its set-aside rows: what is taken, and what is refused with which
// words.
TEST(CliCommandLine, TakesTheAuditAndSetAsideWords) {
    // One argument list for the tools' parsers; bench picks ParseBenchCommandLine.
    struct Case {
        std::vector<const char*> args;  // after the program's name
        bool bench;                     // the bench windows' words
        const char* error;              // empty: taken
        const char* operatorName;
        const char* stationName;
    };
    const Case cases[] = {
        {{"--operator", "Ana Ruiz", "--station-name", "Bench 4", "a.bin"},
         false,
         "",
         "Ana Ruiz",
         "Bench 4"},
        {{"--operator=Jo", "a.bin"}, true, "", "Jo", ""},
        {{"--operator", "", "a.bin"}, false, "--operator needs a NAME", "", ""},
        {{"--station-name=", "a.bin"}, false, "--station-name needs a NAME", "", ""},
        {{"--record", "postgresql://h/db", "--set-aside", "--json"}, false, "", "", ""},
        {{"--record", "postgresql://h/db", "--resend-set-aside"}, false, "", "", ""},
        {{"--set-aside", "--resend-set-aside"},
         false,
         "--set-aside and --resend-set-aside exclude each other",
         "",
         ""},
        {{"--set-aside", "a.bin"}, false, "--set-aside takes no FILE: a.bin", "", ""},
        {{"--resend-set-aside", "--json"},
         false,
         "--set-aside and --resend-set-aside read the record only: with --record, "
         "--record-spool (and --json for --set-aside)",
         "",
         ""},
        {{"--set-aside", "-p", "COM1"},
         false,
         "--set-aside and --resend-set-aside read the record only: with --record, "
         "--record-spool (and --json for --set-aside)",
         "",
         ""},
        {{"--set-aside"},
         true,
         "--history, --check, --identify, --json, --json-file, --quiet, --verbose, --model, "
         "--set-aside, --resend-set-aside, --serve, --drop-before and --detach-before are "
         "tolvane-cli's",
         "",
         ""},
        {{"--record", "postgresql://h/db", "--drop-before", "2026-12-01"}, false, "", "", ""},
        {{"--detach-before", "2026-12-01", "--record", "postgres://h/db"}, false, "", "", ""},
        {{"--record", "line.sqlite", "--drop-before", "2026-12-01"},
         false,
         "--drop-before goes with --record postgresql://... alone",
         "",
         ""},
        {{"--record", "postgresql://h/db", "--detach-before", "2026-12-01", "--history"},
         false,
         "--detach-before goes with --record postgresql://... alone",
         "",
         ""},
        {{"--record", "postgresql://h/db", "--drop-before", "2026-12-01", "a.bin"},
         false,
         "--drop-before takes no FILE: a.bin",
         "",
         ""},
        {{"--record", "postgresql://h/db", "--drop-before", "1.12.2026"},
         false,
         "bad day '1.12.2026' for --drop-before: YYYY-MM-DD",
         "",
         ""},
        {{"--record", "postgresql://h/db", "--drop-before", "2026-12-01", "--detach-before",
          "2026-11-01"},
         false,
         "--drop-before and --detach-before are given once, one of them",
         "",
         ""},
        {{"--station", "--serve", "[::1]:9100", "a.bin"}, false, "", "", ""},
        {{"--history", "--serve", "0.0.0.0:80", "--serve-token", "t"}, false, "", "", ""},
        {{"--serve", "8080", "a.bin"},
         false,
         "--serve goes with several ports, --all-ports, --station or --history",
         "",
         ""},
        {{"--station", "--serve-token", "t", "a.bin"},
         false,
         "--serve-token goes with --serve",
         "",
         ""},
        {{"--history", "--serve", "0", "--csv"},
         false,
         "--history --serve shows the record as a page: no --csv, --json or --stats",
         "",
         ""},
        {{"--station", "--serve", "70000", "a.bin"},
         false,
         "bad port '70000' for --serve: 0 to 65535",
         "",
         ""},
        {{"--serve", "0", "a.bin"},
         true,
         "--history, --check, --identify, --json, --json-file, --quiet, --verbose, --model, "
         "--set-aside, --resend-set-aside, --serve, --drop-before and --detach-before are "
         "tolvane-cli's",
         "",
         ""},
    };
    for (const Case& c : cases) {
        // words is filled completely before any data() pointer is taken, because growing the
        // vector later could move the strings and leave argv pointing at freed bytes.
        std::vector<std::string> words = {"tolvane-cli"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        // Ends argv with a null pointer, as main receives it.
        argv.push_back(nullptr);
        fleet::CliOptions o;
        std::string error;
        const int argc = static_cast<int>(words.size());
        const bool taken = c.bench ? fleet::ParseBenchCommandLine(argc, argv.data(), o, error)
                                   : fleet::ParseCommandLine(argc, argv.data(), o, error);
        SCOPED_TRACE(words.size() > 1 ? words[1] : "");
        // Taken must be true exactly when the expected error is empty; the parser's message is
        // printed on mismatch.
        EXPECT_EQ(taken, c.error[0] == '\0') << error;
        EXPECT_EQ(error, c.error);
        // The names are compared only for accepted lists.
        if (taken) {
            EXPECT_EQ(o.operatorName, c.operatorName);
            EXPECT_EQ(o.stationName, c.stationName);
        }
    }
}

// A secret is rewritten in the arguments' own bytes (what the process list
// shows): each occurrence becomes "***", or as many stars as it has
// characters when shorter, the room left filled with NUL bytes; the other
// arguments are left as they are.
TEST(CliCommandLine, HidesASecretInTheArgumentsOwnBytes) {
    // hidden is argv[2]'s text after the call; count is the number of occurrences
    // HideInCommandLine reports replacing.
    struct Case {
        const char* arg;
        const char* secret;
        const char* hidden;  // argv's text after
        int count;
    };
    // A ten-character secret becomes "***". The two-character "ab" occurs twice and becomes "**"
    // each time, returning 2. An absent secret returns 0 and leaves the text alone.
    const Case cases[] = {
        {"postgresql://u:Pw4Audit7x@h/db", "Pw4Audit7x", "postgresql://u:***@h/db", 1},
        {"--record=postgresql://u:ab@h/db?password=ab", "ab",
         "--record=postgresql://u:**@h/db?password=**", 2},
        {"postgresql://u@h/db", "Pw4Audit7x", "postgresql://u@h/db", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        // One block, as the system lays the arguments out: NUL after each.
        std::string block = std::string("tolvane-cli") + '\0' + "-q" + '\0' + c.arg + '\0';
        // Offset of argv[2] in the block: 11 bytes of program name plus its NUL, then "-q" plus
        // its NUL, giving 15.
        const std::size_t at = std::strlen("tolvane-cli") + 1 + 3;
        char* argv[] = {block.data(), block.data() + std::strlen("tolvane-cli") + 1,
                        block.data() + at, nullptr};
        EXPECT_EQ(HideInCommandLine(3, argv, c.secret), c.count);
        EXPECT_STREQ(argv[2], c.hidden);
        EXPECT_STREQ(argv[1], "-q");
        // The bytes from argv[2] to the end of the block, including its original NUL terminator.
        const std::string after = block.substr(at);
        EXPECT_EQ(after.size(), std::strlen(c.arg) + 1) << "within its own bytes";
        EXPECT_EQ(after.find(c.count > 0 ? c.secret : "\x01"), std::string::npos);
        // In the first case the 30-character argument becomes 23 characters, so bytes 23 to 30 of
        // after must all be NUL.
        EXPECT_EQ(after.find_first_not_of('\0', std::strlen(c.hidden)), std::string::npos)
            << "the rest is NUL";
    }
}

}  // namespace
}  // namespace tolvane
