#pragma once

#include <string>

namespace tolvane::console {

// What the command line of tolvane-cli asks for.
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
};

// Reads argv into `options`. False with a message in `error` when the line
// is not understood (an unknown option, a bad value, no FILE or more than one).
bool ParseCommandLine(int argc, char** argv, CliOptions& options, std::string& error);

// The text of --help.
std::string UsageText();

}  // namespace tolvane::console
