// The words of tolvane-cli (and of the bench windows) parsed into CliOptions, and the usage text.
#include "fleet/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tolvane::fleet {

namespace {

// Speed list positions of the window (list 1005): position, text, bit/s.
struct SpeedChoice {
    int selection;
    const char* text;
    unsigned baud;
};
// Searched by exact text in the -s case: "9600" gives baudSel 4 and baud 9600; "9600 " or "9.6k"
// match nothing.
constexpr SpeedChoice kSpeeds[] = {
    {0, "115200", 115200}, {1, "57600", 57600}, {2, "38400", 38400},
    {3, "19200", 19200},   {4, "9600", 9600},
};

// Bounds the single digit ComNumber accepts, '1' up to '0' + 8, that is '8'.
constexpr int kPorts = 8;  // "COM 1" to "COM 8" in the window's port list

enum LongOnly : int {
    // Long-only codes start at 256, above any value a one-character short option returns, so each
    // case in Parse's switch is unambiguous.
    kJson = 256,
    kListPorts,
    kAllPorts,
    kOnlyNewer,
    kRetry,
    kStationGone,
    kStation,
    kIdentify,
    kCheck,
    kModel,
    kJsonFile,
    kExpectSha256,
    kRecord,
    kRecordSpool,
    kServe,
    kServeToken,
    kHistory,
    kStats,
    kCsv,
    kSince,
    kUntil,
    kOutcome,
    kSha256,
    kOperator,
    kStationName,
    kSetAside,
    kResendSetAside,
    kDropBefore,
    kDetachBefore,
};

// Bounds given to WholeNumber for --retry and --station-gone; the error texts repeat them.
constexpr int kMaxRetries = 99;
constexpr int kMaxStationGoneS = 3600;

// Names of --model: model number (0 generic), name as written (any case).
struct ModelChoice {
    int model;
    const char* name;
};
// Matched without regard to case by SameText: "r15s" gives model 3; "generic" gives 0.
constexpr ModelChoice kModelChoices[] = {
    {1, "R13"},
    {2, "R15"},
    {3, "R15S"},
    {0, "generic"},
};

bool SameText(const std::string& a, const char* b) {
    const std::string t(b);
    // Unequal lengths fail before any character is compared; tolower is given unsigned char values
    // because a negative char other than EOF is not valid input for it.
    if (a.size() != t.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(t[i]))) {
            return false;
        }
    }
    return true;
}

// The option getopt_long has just refused, as it was written.
std::string Offender(int argc, char** argv) {
    // The refused element is taken as the one just before optind, clamped to the last argument; i
    // is -1 only when argc is 0, which gives an empty text.
    const int i = (optind < argc ? optind : argc) - 1;
    const std::string arg = i >= 0 ? argv[i] : "";
    // A long option is shown without any value: "--retr=3" gives "--retr".
    if (arg.rfind("--", 0) == 0) {
        return arg.substr(0, arg.find('='));
    }
    // For a short option the character getopt_long left in optopt is shown: "-z" gives "-z".
    return std::string("-") + static_cast<char>(optopt);
}

// "COMn" or "COM n" (any case) with n from 1 to 8 gives n; else 0.
int ComNumber(const std::string& text) {
    // "COM1" is the shortest accepted text, four characters.
    if (text.size() < 4) {
        return 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i]) {
            return 0;
        }
    }
    std::size_t at = 3;
    // One blank is allowed after "COM": "com 3" gives 3, while "COM10" and "COM 9" give 0 because
    // exactly one digit from 1 to 8 must end the text.
    if (text[at] == ' ') {
        ++at;
    }
    if (at + 1 != text.size() || text[at] < '1' || text[at] > '0' + kPorts) {
        return 0;
    }
    return text[at] - '0';
}

bool IsDevicePath(const std::string& text) {
#ifdef _WIN32
    // On Windows either slash marks a device path; elsewhere only '/'.
    return text.find('\\') != std::string::npos || text.find('/') != std::string::npos;
#else
    return text.find('/') != std::string::npos;
#endif
}

// A whole number written in decimal, from `low` to `high`, into `number`;
// false (and `number` unchanged) for anything else.
bool WholeNumber(const std::string& value, long low, long high, int& number) {
    char* end = nullptr;
    // strtol skips leading blanks, so " 5" is read as 5; a trailing character such as in "5x"
    // leaves end off the terminator and fails; an out-of-range long is clamped by strtol and then
    // fails the bound check.
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < low || n > high) {
        return false;
    }
    number = static_cast<int>(n);
    return true;
}

// One entry of -p: "COMn", "COM n" or a device path.
bool ParsePort(const std::string& value, PortChoice& port, std::string& error) {
    // The choice is reset first so fields from a prior use do not carry over; the name keeps the
    // text as written.
    port = PortChoice{};
    port.name = value;
    if (const int n = ComNumber(value); n != 0) {
        port.portSel = n - 1;
    } else if (IsDevicePath(value)) {
        port.device = value;
    } else {
        error = "bad port '" + value + "': COM1 to COM8 or a device path";
        return false;
    }
    return true;
}

bool SamePort(const PortChoice& a, const PortChoice& b) {
    // COM entries compare by portSel, device paths by path; a COM entry and a path never count as
    // the same port, so "-p COM1 -p com 1" keeps one entry.
    return a.device.empty() ? b.device.empty() && a.portSel == b.portSel : a.device == b.device;
}

}  // namespace

std::string UsageText() {
    return R"(Usage: tolvane-cli [OPTION]... FILE
       tolvane-cli --identify [OPTION]...
       tolvane-cli --history [--stats] [OPTION]...
       tolvane-cli --record TARGET --set-aside [--json] | --resend-set-aside
       tolvane-cli --record postgresql://... --drop-before DAY | --detach-before DAY
       tolvane-cli --check [--model MODEL] [-x N] FILE
Loads the program FILE into the unit on a serial port, as the window does when it is
started with a file: connect, identify the unit, check the file, load it, end.
Given several ports, loads every unit at once, each on its own.

  -p, --port PORT     COM1 to COM8 (the window's list, the same devices) or a device
                      path such as /dev/ttyUSB0; default COM1
                      Repeatable, and a comma list: -p COM1,COM2 -p /dev/ttyUSB3
      --all-ports     every port --list-ports shows present
      --only-newer    load only units older than the file; a unit at the file's
                      version or later is left alone, "already current"
      --retry N       try a unit that did not answer, or whose load failed, up to N
                      more times (reconnected each time)
      --station       serve the ports until stopped: wait for a unit to answer, load
                      it, wait until it is taken off, take the next; the first Ctrl-C
                      takes no new units, a second stops the loads
      --station-gone S  with --station: after a preset load (which leaves the
                      unit's version as it was), a port serves its next unit only
                      once the unit has been gone S seconds (default 5): a unit
                      that restarts is not loaded again
      --identify      no FILE: report the unit on each port (model, firmware,
                      version, identity code); only identity and version requests
      --record TARGET keep a row for every unit: TARGET is an SQLite file (made when
                      missing) or postgresql://... (a line's database; the rows are
                      written to a spool file first); default: TOLVANE_RECORD
      --record-spool FILE  with a postgresql:// TARGET: the local file rows wait in
      --serve [ADDR:]PORT  with several ports or --station: serve the station's
                      page (each port's unit, state, progress and result, live) and
                      /metrics for Prometheus on ADDR (default 127.0.0.1) and PORT
                      (0: any free one, said on standard error); read-only; with
                      --history: the record's page; default: TOLVANE_SERVE
      --serve-token FILE  with --serve: a request must carry the token in FILE
                      (Authorization: Bearer TOKEN, or ?token=TOKEN once in a
                      browser); default: TOLVANE_SERVE_TOKEN_FILE, else the
                      systemd credential serve-token
      --operator NAME the person at the bench, in every row; default:
                      TOLVANE_OPERATOR, else the login name
      --station-name NAME  the station, in every row; default: TOLVANE_STATION_NAME,
                      else the host's name
      --set-aside     no FILE: the rows the line's database refused, kept aside in
                      the spool with its reason (run, row, port, start, outcome,
                      reason); --json: one object per row
      --resend-set-aside  no FILE: queue the set-aside rows again and send what
                      waits once; status 0 when every row went, else 8
      --history       no FILE: the rows of the record (--record or TOLVANE_RECORD),
                      oldest first; --csv or --json; --stats: the counts per
                      outcome, port and day. Only the rows that match:
        --since WHEN, --until WHEN  started at WHEN or later, before WHEN; WHEN is
                      YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.fff]] (a blank may
                      replace the T), read in UTC unless it ends in Z, +HH:MM or
                      -HH:MM; --until DAY includes DAY
        --port P      the port as it was named
        --outcome KEY loaded, already_current, identified, port_not_opened,
                      unit_refused, file_refused, declined, load_failed, stopped,
                      not_attempted, under_way, interrupted
        --sha256 HEX  the file's whole SHA-256, or at least its first 8 hex digits
      --drop-before DAY  no FILE: in the line's database (--record postgresql://...),
                      drop the partitions of the days before DAY (YYYY-MM-DD, UTC,
                      today at the latest), rows and all; one line each
      --detach-before DAY  the same, but detach them: each stays a table of its own,
                      to be archived (pg_dump --table) and then dropped
      --check         no port: check FILE as a load would and show its figures
      --model MODEL   with --check: R13, R15, R15S or generic instead of the model
                      the file's name gives
  -s, --speed BAUD    115200 (default), 57600, 38400, 19200 or 9600
  -x, --variant N     protocol variant, 0 to 9 (the window's option x); 9 accepts the
                      short identity reply
  -y, --yes           answer OK to "Identical Versions" and "Unit has later Version..."
      --json          one JSON object per line on standard output: status, progress,
                      question, message and hint events, then a final "done" object
      --json-file FILE  the same JSON objects written to FILE; the terminal shows
                      what it shows without --json
      --expect-sha256 HEX  refuse the file (status 5) before any frame unless its
                      SHA-256 is HEX (as --check and the summary give it)
  -q, --quiet         only errors and the final line on standard error
  -v, --verbose       also a timestamped hex trace of every request and reply
                      (as TOLVANE_TRACE=1 does)
      --list-ports    list COM1 to COM8: the device each opens, adapter name, serial
                      number; then exit
  -h, --help          show this text and exit
  -V, --version       show the product version and exit

The texts of the window's status fields go to standard error as they change, one
line each: the field's name and the text in quotes. Without --yes a version question
is asked on the terminal (OK only on "y" or "yes"); without a terminal it is declined.

Exit status:
  0    loaded
  2    bad command line (unknown option, no FILE, bad speed, bad port), or a record
       TARGET refused (not a record of ours, a newer schema, not writable)
  3    the port could not be opened ("Unable to Open Com port")
  4    the unit was not accepted ("No Response", "Bad Response", "Unrecognised Unit",
       "Incorrect Hardware")
  5    the file was refused (" Error in File" and its reason)
  6    a question was declined, or could not be asked
  7    the load failed ("Load Failed")
  8    loaded, but a unit's record could be stored nowhere, or rows are set
       aside (the line's database refused them; see --set-aside)
  128+n  ended by signal n (130 for Ctrl-C); the port's settings are put back
With several ports (or --station): 0 when every unit was loaded or already current;
otherwise the highest status among the units (7 wins over 3). --identify: 0 when
every port had a unit, else 3 when a port could not be opened, otherwise 4 (no unit).
--check: 0, or 5 when the file is refused.
)";
}

namespace {

bool Parse(int argc, char** argv, CliOptions& o, std::string& error, bool benchWindow) {
    // Each long option returns its short letter or a LongOnly code, so both spellings of an option
    // reach the same case.
    static const option kLong[] = {
        {"port", required_argument, nullptr, 'p'},
        {"speed", required_argument, nullptr, 's'},
        {"variant", required_argument, nullptr, 'x'},
        {"yes", no_argument, nullptr, 'y'},
        {"json", no_argument, nullptr, kJson},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"list-ports", no_argument, nullptr, kListPorts},
        {"all-ports", no_argument, nullptr, kAllPorts},
        {"only-newer", no_argument, nullptr, kOnlyNewer},
        {"retry", required_argument, nullptr, kRetry},
        {"station", no_argument, nullptr, kStation},
        {"station-gone", required_argument, nullptr, kStationGone},
        {"identify", no_argument, nullptr, kIdentify},
        {"json-file", required_argument, nullptr, kJsonFile},
        {"expect-sha256", required_argument, nullptr, kExpectSha256},
        {"record", required_argument, nullptr, kRecord},
        {"record-spool", required_argument, nullptr, kRecordSpool},
        {"serve", required_argument, nullptr, kServe},
        {"serve-token", required_argument, nullptr, kServeToken},
        {"history", no_argument, nullptr, kHistory},
        {"stats", no_argument, nullptr, kStats},
        {"csv", no_argument, nullptr, kCsv},
        {"since", required_argument, nullptr, kSince},
        {"until", required_argument, nullptr, kUntil},
        {"outcome", required_argument, nullptr, kOutcome},
        {"sha256", required_argument, nullptr, kSha256},
        {"operator", required_argument, nullptr, kOperator},
        {"station-name", required_argument, nullptr, kStationName},
        {"set-aside", no_argument, nullptr, kSetAside},
        {"resend-set-aside", no_argument, nullptr, kResendSetAside},
        {"drop-before", required_argument, nullptr, kDropBefore},
        {"detach-before", required_argument, nullptr, kDetachBefore},
        {"check", no_argument, nullptr, kCheck},
        {"model", required_argument, nullptr, kModel},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // With opterr 0 getopt_long prints nothing; its refusals come back as ':' or '?' and are
    // turned into the error text below.
    opterr = 0;  // the messages are ours
#ifdef __GLIBC__
    // Parse can run more than once in a process; optind set to 0 makes glibc start its scan over,
    // elsewhere 1 starts at the first argument.
    optind = 0;  // a full restart of the scan
#else
    optind = 1;
#endif
    bool stationGoneGiven = false;
    for (;;) {
        // The leading ':' makes a missing value return ':' rather than '?', which is how the two
        // error texts are told apart.
        const int c = getopt_long(argc, argv, ":p:s:x:yqvhV", kLong, nullptr);
        if (c == -1) {
            break;
        }
        // Options without a value leave optarg null, so value is empty for them.
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
            case 'p':
                // Walks a comma list: "COM1,COM2" gives "COM1" then "COM2"; an empty value or a
                // trailing comma yields an empty entry, which ParsePort refuses.
                for (std::size_t start = 0; start <= value.size();) {
                    const std::size_t comma = std::min(value.find(',', start), value.size());
                    PortChoice port;
                    if (!ParsePort(value.substr(start, comma - start), port, error)) {
                        return false;
                    }
                    // A port named again counts once, where it was named last.
                    std::erase_if(o.ports,
                                  [&](const PortChoice& given) { return SamePort(given, port); });
                    o.ports.push_back(port);
                    start = comma + 1;
                }
                // The first port in the list after repeats are dropped fills the single-port
                // fields; o.ports is never empty here because at least one entry was pushed.
                o.portSel = o.ports.front().portSel;
                o.portDevice = o.ports.front().device;
                o.portName = o.ports.front().name;
                break;
            case kAllPorts:
                o.allPorts = true;
                break;
            case kOnlyNewer:
                o.onlyNewer = true;
                break;
            case kRetry:
                if (!WholeNumber(value, 0, kMaxRetries, o.retries)) {
                    error = "bad retry count '" + value + "': 0 to 99";
                    return false;
                }
                break;
            case kStation:
                o.station = true;
                break;
            case kStationGone:
                // The flag records that the option was given, since the range check above means a
                // given value cannot be told from the default later.
                if (!WholeNumber(value, 1, kMaxStationGoneS, o.stationGoneS)) {
                    error = "bad time '" + value + "' for --station-gone: 1 to 3600 seconds";
                    return false;
                }
                stationGoneGiven = true;
                break;
            case kIdentify:
                o.identify = true;
                break;
            case kCheck:
                o.check = true;
                break;
            case kModel: {
                bool found = false;
                // No break: the names are distinct, so at most one entry matches.
                for (const ModelChoice& m : kModelChoices) {
                    if (SameText(value, m.name)) {
                        o.model = m.model;
                        found = true;
                    }
                }
                if (!found) {
                    error = "bad model '" + value + "': R13, R15, R15S or generic";
                    return false;
                }
                break;
            }
            case 's': {
                bool found = false;
                for (const SpeedChoice& s : kSpeeds) {
                    if (value == s.text) {
                        o.baudSel = s.selection;
                        o.baud = s.baud;
                        found = true;
                    }
                }
                if (!found) {
                    error = "bad speed '" + value + "': 115200, 57600, 38400, 19200 or 9600";
                    return false;
                }
                break;
            }
            case 'x':
                // Exactly one character from '0' to '9': "10" and "" are refused.
                if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
                    error = "bad variant '" + value + "': one digit, 0 to 9";
                    return false;
                }
                o.variant = value[0] - '0';
                break;
            case 'y':
                o.yes = true;
                break;
            case kJson:
                o.json = true;
                break;
            case kRecord:
                // An empty TARGET, as "--record=", is refused here rather than later.
                if (value.empty()) {
                    error = "--record needs a TARGET";
                    return false;
                }
                o.record = value;
                break;
            case kRecordSpool:
                o.recordSpool = value;
                break;
            case kServe: {
                ServeAddress address;
                // The address is checked now so a bad one fails before any run; only the text is
                // kept and the parsed address is dropped.
                if (!ParseServeAddress(value, address, error)) {
                    return false;
                }
                o.serve = value;
                break;
            }
            case kServeToken:
                if (value.empty()) {
                    error = "--serve-token needs a FILE";
                    return false;
                }
                o.serveToken = value;
                break;
            case kOperator:
            case kStationName:
                if (value.empty()) {
                    error = std::string(c == kOperator ? "--operator" : "--station-name") +
                            " needs a NAME";
                    return false;
                }
                (c == kOperator ? o.operatorName : o.stationName) = value;
                break;
            case kSetAside:
                o.setAside = true;
                break;
            case kResendSetAside:
                o.resendSetAside = true;
                break;
            case kDropBefore:
            case kDetachBefore: {
                // The calendar is the server's to check.
                const bool shaped =
                    value.size() == 10 && value[4] == '-' && value[7] == '-' &&
                    std::all_of(value.begin(), value.end(), [](char d) {
                        return d == '-' || std::isdigit(static_cast<unsigned char>(d));
                    });
                const char* name = c == kDropBefore ? "--drop-before" : "--detach-before";
                if (!shaped) {
                    error = "bad day '" + value + "' for " + name + ": YYYY-MM-DD";
                    return false;
                }
                // Either option given a second time, even the same one, is refused.
                if (!o.retireBefore.empty()) {
                    error = "--drop-before and --detach-before are given once, one of them";
                    return false;
                }
                o.retireBefore = value;
                o.detach = c == kDetachBefore;
                break;
            }
            case kHistory:
                o.history = true;
                break;
            case kStats:
                o.stats = true;
                break;
            case kCsv:
                o.csv = true;
                break;
            case kSince:
            case kUntil:
                // Checked, with the zone it is read in, by --history itself.
                (c == kSince ? o.since : o.until) = value;
                break;
            case kOutcome:
                o.outcome = value;
                break;
            case kSha256: {
                // Only lowercased, with no length check, so a prefix of the digest is kept as
                // given for --history to match.
                std::string hex;
                for (const char digit : value) {
                    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
                }
                o.sha256 = hex;
                break;
            }
            case kJsonFile:
                if (value.empty()) {
                    error = "--json-file needs a FILE";
                    return false;
                }
                o.jsonFile = value;
                break;
            case kExpectSha256: {
                std::string hex;
                for (const char digit : value) {
                    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
                }
                // Exactly 64 hex digits after lowercasing, so upper-case input is accepted and
                // stored in lower case.
                if (hex.size() != 64 ||
                    hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
                    error = "bad SHA-256 '" + value + "': 64 hex digits";
                    return false;
                }
                o.expectSha256 = hex;
                break;
            }
            case 'q':
                o.quiet = true;
                break;
            case 'v':
                o.verbose = true;
                break;
            case kListPorts:
                o.listPorts = true;
                break;
            case 'h':
                o.help = true;
                break;
            case 'V':
                o.version = true;
                break;
            // Reached only thanks to the leading ':' in the short option string.
            case ':':
                error = "option " + Offender(argc, argv) + " needs a value";
                return false;
            // Also covers '?', which getopt_long returns for an unknown option.
            default:
                error = "unknown option " + Offender(argc, argv);
                return false;
        }
    }
    // Help, version and the port listing skip every later check, including the need for a FILE.
    if (o.help || o.version || o.listPorts) {
        return true;
    }
    // A model at 0 or above counts as given, which every --model name sets; any of these options
    // ends a bench window's parse.
    if (benchWindow && (o.history || o.check || o.identify || o.json || !o.jsonFile.empty() ||
                        o.quiet || o.verbose || o.model >= 0 || o.setAside || o.resendSetAside ||
                        !o.serve.empty() || !o.serveToken.empty() || !o.retireBefore.empty())) {
        error =
            "--history, --check, --identify, --json, --json-file, --quiet, --verbose, --model, "
            "--set-aside, --resend-set-aside, --serve, --drop-before and --detach-before are "
            "tolvane-cli's";
        return false;
    }
    if (!o.serveToken.empty() && o.serve.empty()) {
        error = "--serve-token goes with --serve";
        return false;
    }
    // --serve is accepted only with --history or when o.Bench() holds for the options.
    if (!o.serve.empty() && !o.history && !o.Bench()) {
        error = "--serve goes with several ports, --all-ports, --station or --history";
        return false;
    }
    // The retiring options return from this branch before any FILE is looked for, and accept no
    // other option but --record.
    if (!o.retireBefore.empty()) {
        const char* name = o.detach ? "--detach-before" : "--drop-before";
        const bool others = o.history || o.setAside || o.resendSetAside || o.identify || o.check ||
                            o.station || o.allPorts || !o.ports.empty() || o.json ||
                            !o.jsonFile.empty() || !o.recordSpool.empty() || !o.serve.empty() ||
                            !o.expectSha256.empty() || o.stats || o.csv || !o.since.empty() ||
                            !o.until.empty() || !o.outcome.empty() || !o.sha256.empty();
        // Either scheme prefix names a line's database; an SQLite file or no --record is refused.
        const bool line =
            o.record.rfind("postgresql://", 0) == 0 || o.record.rfind("postgres://", 0) == 0;
        if (others || !line) {
            error = std::string(name) + " goes with --record postgresql://... alone";
            return false;
        }
        if (optind < argc) {
            error = std::string(name) + " takes no FILE: " + argv[optind];
            return false;
        }
        return true;
    }
    // Both set-aside modes return from this branch, so the checks below never see them.
    if (o.setAside || o.resendSetAside) {
        if (o.setAside && o.resendSetAside) {
            error = "--set-aside and --resend-set-aside exclude each other";
            return false;
        }
        if (o.history || o.identify || o.check || o.station || o.allPorts || !o.ports.empty() ||
            !o.expectSha256.empty() || !o.jsonFile.empty() || (o.json && o.resendSetAside)) {
            error =
                "--set-aside and --resend-set-aside read the record only: with --record, "
                "--record-spool (and --json for --set-aside)";
            return false;
        }
        if (optind < argc) {
            error = std::string(o.setAside ? "--set-aside" : "--resend-set-aside") +
                    " takes no FILE: " + argv[optind];
            return false;
        }
        return true;
    }
    // The flags are summed as integers: any two of the three give 2 and fail.
    if (static_cast<int>(o.identify) + static_cast<int>(o.check) + static_cast<int>(o.station) >
        1) {
        error = "--identify, --check and --station exclude each other";
        return false;
    }
    // A bench window takes --station-gone without --station because the Station choice is made in
    // the window.
    if (stationGoneGiven && !o.station && !benchWindow) {  // a window ticks Station itself
        error = "--station-gone goes with --station";
        return false;
    }
    // Filters and formats that only --history reads; given without it they are refused.
    const bool historyOnly = o.stats || o.csv || !o.since.empty() || !o.until.empty() ||
                             !o.outcome.empty() || !o.sha256.empty();
    if (historyOnly && !o.history) {
        error = "--stats, --csv, --since, --until, --outcome and --sha256 go with --history";
        return false;
    }
    // A history run returns from this branch, so the load checks below do not apply to it.
    if (o.history) {
        if (o.identify || o.check || o.station || o.allPorts || !o.expectSha256.empty()) {
            error =
                "--history reads the record only: no --identify, --check, --station, "
                "--all-ports or --expect-sha256";
            return false;
        }
        if (!o.serve.empty() && (o.csv || o.json || o.stats)) {
            error = "--history --serve shows the record as a page: no --csv, --json or --stats";
            return false;
        }
        if (o.csv && (o.json || o.stats)) {
            error = "--csv excludes --json and --stats";
            return false;
        }
        if (optind < argc) {
            error = "--history takes no FILE: " + std::string(argv[optind]);
            return false;
        }
        return true;
    }
    if (!o.recordSpool.empty() && o.record.empty()) {
        error = "--record-spool goes with --record postgresql://...";
        return false;
    }
    if (!o.expectSha256.empty() && (o.identify || o.check)) {
        error = "--expect-sha256 goes with a load";
        return false;
    }
    if (o.json && !o.jsonFile.empty()) {
        error = "--json and --json-file exclude each other";
        return false;
    }
    if (o.model >= 0 && !o.check) {
        error = "--model goes with --check";
        return false;
    }
    if (o.allPorts && !o.ports.empty()) {
        error = "--all-ports and --port exclude each other";
        return false;
    }
    // --identify returns here, before the FILE is required.
    if (o.identify) {
        if (optind < argc) {
            error = "--identify takes no FILE: " + std::string(argv[optind]);
            return false;
        }
        return true;
    }
    if (optind >= argc) {
        // A bench window may start with no FILE; it is chosen in the window.
        if (benchWindow) {
            return true;  // chosen in the window
        }
        error = "no FILE to load";
        return false;
    }
    // Only the first two extra arguments are named in the error.
    if (argc - optind > 1) {
        error = "more than one FILE: " + std::string(argv[optind]) + ", " + argv[optind + 1];
        return false;
    }
    o.file = argv[optind];
    return true;
}

}  // namespace

bool ParseServeAddress(const std::string& text, ServeAddress& address, std::string& why) {
    std::string host = "127.0.0.1";
    std::string port = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // Brackets are taken off: "[::1]:8080" gives host "::1"; an unbracketed "::1:8080" leaves
        // colons in the host and is refused.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);  // [::1]:8080
        } else if (host.find(':') != std::string::npos) {
            why = "bad address '" + text + "' for --serve: an IPv6 address goes in brackets, "
                  "[::1]:8080";
            return false;
        }
        // Every letter, digit, '.', ':', '-' and '_' is allowed; the host's form is otherwise not
        // checked here.
        if (host.empty() ||
            host.find_first_not_of("0123456789abcdefABCDEF.:-_"
                                   "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
            why = "bad address '" + text + "' for --serve: [ADDR:]PORT, as 127.0.0.1:8080";
            return false;
        }
    }
    int number = 0;
    // At most five digits, so stoi cannot overflow: "70000" fails the 65535 bound, and "0" is
    // accepted.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos ||
        (number = std::stoi(port)) > 65535) {
        why = "bad port '" + port + "' for --serve: 0 to 65535";
        return false;
    }
    address.host = host;
    address.port = number;
    return true;
}

// tolvane-cli's parse: a FILE is required unless a mode that takes none is chosen.
bool ParseCommandLine(int argc, char** argv, CliOptions& o, std::string& error) {
    return Parse(argc, argv, o, error, false);
}

std::string BenchUsageText() {
    return R"(Usage: tolvane-bench [OPTION]... [FILE]
The bench window: one row per port, several units loaded at once. It takes
the image, the ports and the bench's options with the same words as
tolvane-cli and starts with them filled in; nothing is loaded before Start.
  -p, --port PORT      a port to take part: COM1..COM8 or a device path;
                       repeated or a comma list (default: every port shown)
  --all-ports          every port the port list shows takes part
  -s, --speed BAUD     115200 (default), 57600, 38400, 19200 or 9600
  -x, --variant N      protocol variant; 9 accepts the short identity reply
  -y, --yes            at a version question, always load
  --only-newer         a unit at the file's version or later is left alone
  --retry N            N more tries for a unit that failed
  --station            serve the ports until stopped, one unit after another
  --expect-sha256 HEX  load only a file with this SHA-256
  --record TARGET      keep each unit's row in a file or postgresql://...
  --record-spool FILE  where rows for a line's database wait
  --operator NAME      the person at the bench, in every row
  --station-name NAME  the station, in every row (default: the host's name)
  -h, --help           this text
  -V, --version        the version
TOLVANE_RECORD names the record when --record does not, TOLVANE_OPERATOR and
TOLVANE_STATION_NAME the operator and the station; TOLVANE_COMn points
"COM n" at a device.
)";
}

// The bench window's parse: the FILE is optional and tolvane-cli's own options are refused.
bool ParseBenchCommandLine(int argc, char** argv, CliOptions& o, std::string& error) {
    return Parse(argc, argv, o, error, true);
}

}  // namespace tolvane::fleet
