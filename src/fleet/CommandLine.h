// What tolvane-cli's command line asks for, and its parser; the bench windows read the same words.
#pragma once

#include <string>
#include <vector>

#include "fleet/UnitRecord.h"

namespace tolvane::fleet {

// What the command line of tolvane-cli asks for; the bench windows take the
// same words for the image, the ports and the bench's options.
struct CliOptions {
    int portSel = 0;         // position in the port list: "COM n" is n - 1
    std::string portDevice;  // a device path given instead of "COM n"
    std::string portName = "COM1";
    int baudSel = 0;  // position in the speed list
    unsigned baud = 115200;
    int variant = 0;
    bool yes = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool listPorts = false;
    bool help = false;
    bool version = false;
    std::string file;

    // Every port given, in order (-p repeated, comma lists); empty: COM1.
    std::vector<PortChoice> ports;
    bool allPorts = false;     // every port --list-ports shows present
    bool onlyNewer = false;    // a unit at the file's version or later is left alone
    int retries = 0;           // more tries for a unit that did not answer or whose load failed
    bool station = false;      // serve the ports until stopped, one unit after another
    // A station's port, after a preset load, serves its next unit only once
    // the unit has been gone this long (--station-gone).
    int stationGoneS = 5;
    bool identify = false;     // report the unit on each port; no FILE
    bool check = false;        // check FILE without a port
    int model = -1;            // --model for --check: 0 generic, 1 R13, 2 R15, 3 R15S; -1 none
    std::string jsonFile;      // the JSON events go to this file; the terminal shows its lines
    std::string expectSha256;  // lower-case hex; empty: any file
    std::string record;        // --record TARGET: a file, or postgresql://...; empty: none
    std::string recordSpool;   // --record-spool FILE: rows for a line's database wait here
    // --serve [ADDR:]PORT: the station's (or with --history the record's)
    // page and metrics; --serve-token FILE: the token a request must carry.
    std::string serve;
    std::string serveToken;
    // Every row names them: --operator (else TOLVANE_OPERATOR, else the login
    // name) and --station-name (else TOLVANE_STATION_NAME, else the host's name).
    std::string operatorName;
    std::string stationName;
    // The rows a line's database refused, kept aside in the spool: listed
    // (--set-aside), or queued again and sent (--resend-set-aside).
    bool setAside = false;
    bool resendSetAside = false;
    // --drop-before DAY, --detach-before DAY (detach): the line's
    // partitions of the days before DAY retired; DAY as given (YYYY-MM-DD).
    std::string retireBefore;
    bool detach = false;
    // --history: the rows of the record, filtered; --stats their counts.
    bool history = false;
    bool stats = false;
    bool csv = false;
    std::string since;
    std::string until;
    std::string outcome;
    std::string sha256;

    // Several units at once: more than one port, every port, or the station.
    bool Bench() const { return ports.size() > 1 || allPorts || station; }
};

// Where --serve listens: an address (a name, IPv4, or IPv6 without its
// brackets) and a port; 0 takes any free port.
struct ServeAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

// "[ADDR:]PORT" ("8080", "0.0.0.0:8080", "[::1]:8080"); false with the reason.
bool ParseServeAddress(const std::string& text, ServeAddress& address, std::string& why);

// Reads argv into `options`. False with a message in `error` when the line
// is not understood (an unknown option, a bad value, no FILE or more than one,
// options that exclude each other).
bool ParseCommandLine(int argc, char** argv, CliOptions& options, std::string& error);

// The same words for a bench window: FILE may be left for the window to
// choose, and what only a terminal does (--history, --check, --identify,
// JSON, --quiet, --verbose) is refused.
bool ParseBenchCommandLine(int argc, char** argv, CliOptions& options, std::string& error);

// The text of a bench window's --help.
std::string BenchUsageText();

// The text of --help.
std::string UsageText();

}  // namespace tolvane::fleet
