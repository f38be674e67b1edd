// The bench engine: many units at once, each with its own dialog, port and
// window on a thread of its own; its policy and the observer every window implements.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fleet/PortResolution.h"
#include "fleet/RecordSink.h"
#include "fleet/UnitRecord.h"
#include "fleet/UnitWindow.h"
#include "image/ImageSnapshot.h"
#include "platform/ComPorts.h"
#include "platform/SerialPort.h"

namespace tolvane::fleet {

// What to do when a unit asks whether its version may be overwritten.
enum class Answers {
    Ask,     // the observer asks (a person), one question at a time
    Always,  // OK
    Never,   // Cancel
};

// How a bench runs.
struct BenchPolicy {
    std::string file;  // the image; empty for an inventory
    int baudSel = 0;   // position in the speed list
    unsigned baud = 115200;
    int variant = 0;
    bool onlyNewer = false;  // a unit at the file's version or later is left alone
    int retries = 0;         // more tries for a unit that did not answer or whose load failed
    bool station = false;    // serve each port until stopped, one unit after another
    // After a preset load, a station's port serves its next unit only once
    // the unit has been gone this long: a preset load leaves the unit's
    // version as it was, so a unit that restarts would look like a new one.
    int stationGoneMs = 5000;
    bool identify = false;   // an inventory: identify each unit, write nothing
    Answers answers = Answers::Ask;
    // The SHA-256 the file must have (lower-case hex; empty: any): the
    // file's own or that of the image sent (a preset file without its header).
    std::string expectSha256;
    // Every request and reply in hex on this stream; nullptr: none.
    std::FILE* trace = nullptr;
    // Each unit's record goes here before its outcome is told; nullptr: none kept.
    RecordSink* record = nullptr;
};

// A station's port, between units.
enum class StationState {
    Waiting,        // no unit answers: waiting for one to be put on
    PortNotOpened,  // the port cannot be opened; tried again every few seconds
    TakeOff,        // a unit was served: waiting until it is taken off
    Stopped,        // the station has ended on this port
};

// A question's answer, and who gave it ("terminal", "yes", "none", ...).
struct Answer {
    bool ok = false;
    const char* by = "none";
};

// The bench as it ends.
struct BenchSummary {
    int status = 0;  // the run's exit status
    int loaded = 0;
    int current = 0;
    int failed = 0;
    int notRecorded = 0;  // units whose record could be stored nowhere
    double seconds = 0;
    std::vector<UnitRecord> units;  // in the order of the ports; a station's in the order served
    // The ports whose unit failed, in the order given: what a retry would take.
    std::vector<PortChoice> failedPorts;
    // A station's ports that never opened.
    std::vector<PortChoice> neverOpened;
    int signal = 0;
};

// What happens on a bench, told as it happens. Each unit's calls come from
// that unit's thread (`slot` says whose); the observer serialises what its
// units share. It only shows and answers: it decides nothing about a unit.
class BenchObserver {
  public:
    virtual ~BenchObserver() = default;
    // Before any unit starts: the ports, resolved to their devices, one a slot.
    virtual void OnStart(const std::vector<UnitRecord>& /*slots*/) {}
    virtual void OnStatus(int /*slot*/, int /*fieldId*/, const std::string& /*text*/) {}
    virtual void OnHint(int /*slot*/, int /*fieldId*/, const std::string& /*text*/) {}
    virtual void OnProgress(int /*slot*/, const Progress& /*progress*/) {}
    virtual void OnMessage(int /*slot*/, const std::string& /*text*/) {}
    // A question to put to a person. Called for one unit at a time; the
    // other units go on meanwhile.
    virtual Answer Ask(int /*slot*/, const std::string& /*text*/) { return {}; }
    // A question was answered (by the observer, or by the policy).
    virtual void OnQuestion(int /*slot*/, const std::string& /*text*/, const Answer& /*answer*/) {}
    // A try has ended and another follows (`nextTry` from 2).
    virtual void OnRetry(int /*slot*/, const UnitRecord& /*tryRecord*/, int /*nextTry*/,
                         int /*ofTries*/) {}
    // A station's port changed state; `reason` says why a port did not open,
    // or, when the unit is to be taken off, for how long (empty: no time).
    virtual void OnStationState(int /*slot*/, StationState /*state*/,
                                const std::string& /*reason*/) {}
    // A unit's run has ended: its record, and for a station the counts so far.
    virtual void OnDone(int /*slot*/, const UnitRecord& /*record*/, const BenchSummary& /*sofar*/) {
    }
    // A station's unit that answered with the file's version right after a
    // load on its port: most often the unit just loaded, restarted into it,
    // so it is recorded (`record.recorded` says whether its row was stored)
    // but neither counted as a unit of its own nor told by OnDone.
    virtual void OnRestartRecorded(int /*slot*/, const UnitRecord& /*record*/) {}
    // The first interrupt of a station: no new units; `loadsUnderWay` end first.
    virtual void OnFinishing(int /*loadsUnderWay*/) {}
};

// What is whose on a bench. Each unit has its own LoaderDlg, port, UnitWindow
// and record, on its own thread, and nothing of another unit's. The process
// shares only what cannot differ between units: the stop request and the
// station's finish (platform/StopRequest.h), the one look at the device
// manager at a time (the device-scan lock behind platform/ComPorts.h), the
// adapters' latency advice read from the system, and the checked image,
// which every unit reads and none writes.

// Makes a serial port of the system the program runs on, closed (a window
// passes the one it was built for; tests may pass another).
using PortMaker = std::function<std::unique_ptr<SerialPort>()>;

// Runs the bench: for each port, on a thread of its own, a LoaderDlg with
// its own port (from `makePort`) and window, tried again as the policy allows
// (a station: unit after unit until stopped). `image` is the file read once
// (shared by every unit, read-only); empty: each unit reads the file itself.
// Returns when every unit's thread has ended.
BenchSummary RunBench(const std::vector<PortChoice>& ports, const BenchPolicy& policy,
                      const ImageSnapshot& image, BenchObserver& observer,
                      const PortMaker& makePort);

}  // namespace tolvane::fleet
