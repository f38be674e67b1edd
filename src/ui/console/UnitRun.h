#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/LoadReport.h"
#include "image/ImageSnapshot.h"
#include "ui/console/CommandLine.h"
#include "ui/console/ConsoleWindow.h"
#include "ui/console/TextOut.h"

namespace tolvane {
class LoaderDlg;
}

namespace tolvane::console {

inline constexpr const char* kProgram = "tolvane-cli";

// How one unit's run ended, and what it showed: everything its final line,
// its "done" object and a bench's summary tell.
struct UnitResult {
    PortChoice port;
    std::string device;   // the device path the port opens
    std::string adapter;  // the adapter's name, when the system tells it
    int status = 1;       // exit status of this unit alone
    const char* key = "not_attempted";
    std::string words;   // the outcome in words
    std::string reason;  // why not loaded; empty when loaded
    std::string mainStatus;
    bool current = false;  // left alone: already at the file's version or later
    int signal = 0;        // the stop signal that ended it, 0: none
    int tries = 0;
    bool connected = false;
    std::string unitName;
    int model = -1;
    int firmware = 0;
    std::string versionText;
    int version = 0;
    std::uint32_t unitCode = 0;
    int fileKind = -1;  // 0 program, 1 preset, -1 refused
    std::uint32_t fileVersion = 0;
    LoadReport report;
    double seconds = 0;  // the load's, from the start frame to the end frame
    double kbPerS = 0;
    double lineLimitS = 0;
    double ratio = 0;
    double wallSeconds = 0;  // the whole run of the unit, connect and tries included

    bool Loaded() const { return status == 0 && !current; }
};

// Runs the load of FILE into the unit on `port` with the window settings
// `set`, tried again as --retry allows; the checked bytes of `image` when it
// holds FILE's. Blocks until the unit's run has ended.
UnitResult RunUnit(const CliOptions& o, const PortChoice& port, const ConsoleSettings& set,
                   const ImageSnapshot& image, bool trace);

// The unit's "done" object, as a single load has always written it (`bench`
// adds the tries).
JsonObject DoneObject(const UnitResult& u, const CliOptions& o, bool bench);
// The final line of a single load: the figures, or why there was none.
std::string FinalLine(const UnitResult& u, unsigned baud);

// The device "COM n" or a path opens, and its adapter's name ("-" unknown).
std::string DeviceOf(const PortChoice& port);
// A dialog of the automatic mode on `port` at the speed and variant of `o`:
// what every connect of tolvane-cli starts from (a load, an inventory, a
// station's wait for a unit).
void SetUpForPort(LoaderDlg& dlg, const CliOptions& o, const PortChoice& port);
std::string AdapterOf(const PortChoice& port, const std::string& device);

// The window settings of the unit on `port` of a bench: its lines begin with
// the port's name, its JSON events carry the device, its row is `row` of `board`.
ConsoleSettings UnitSettings(const ConsoleSettings& set, const PortChoice& port,
                             const std::string& device, UnitBoard* board, int row);

// The ports --all-ports takes: every "COM n" whose device is present.
std::vector<PortChoice> PresentPorts();

// An identity code as eight hex digits.
std::string Hex32(std::uint32_t code);

// Waits up to `ms`, in slices, while no stop or finish is asked for.
void Pause(int ms, bool untilFinish);

}  // namespace tolvane::console
