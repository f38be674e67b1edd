// A unit's record: the port, the unit as found, the file, the outcome and its figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/LoadReport.h"
#include "link/ConnectResult.h"

namespace tolvane::fleet {

// One port as it was named: "COM n" (its list position) or a device path.
struct PortChoice {
    int portSel = 0;     // "COM n" is n - 1
    std::string device;  // a device path given instead of "COM n"
    std::string name;    // as written
};

// How a unit's run ended. Decisions (a retry, a count, a station's next
// step) are taken on these codes, never on a status text.
enum class Outcome {
    NotAttempted,    // nothing was tried to the end
    Loaded,          // "All Done"
    AlreadyCurrent,  // left alone: at the file's version (or later, with only-newer)
    Identified,      // an inventory found the unit
    PortNotOpened,   // "Unable to Open Com port"
    UnitRefused,     // no answer, a garbled one, or a unit of another kind
    FileRefused,     // the file does not suit the unit, or is not the one pinned
    Declined,        // a question was answered Cancel
    LoadFailed,      // the load began and did not end: the memory is partly written
    Stopped,         // a stop signal, or the operator's Stop, ended it
};

// The outcome's key (JSON, the record) and its words (the final line).
const char* OutcomeKey(Outcome outcome);
const char* OutcomeWords(Outcome outcome);
// Loaded, already current or identified: what a run is for.
bool Succeeded(Outcome outcome);

// The unit as it answered, before anything was written.
struct UnitFound {
    bool connected = false;
    std::string name;  // "R15"
    int model = -1;
    int firmware = 0;
    std::string versionText;
    int version = 0;
    std::uint32_t identityCode = 0;  // 0 for the short identity reply
};

// Everything known about one unit's run: filled by the bench engine, read by
// everyone else (the summary, JSON, a window, the record store).
struct UnitRecord {
    int slot = 0;  // the port's place in the bench, from 0
    PortChoice port;
    std::string device;   // the device the port opens
    std::string adapter;  // the adapter's name; empty when the system does not tell it
    std::string adapterSerial;
    std::string adapterChip;

    UnitFound unit;

    std::string file;
    std::string fileSha256;  // of the image a load of the file sends; empty: not read
    int fileKind = -1;       // 0 program, 1 preset, -1 not accepted
    std::uint32_t fileVersion = 0;

    Outcome outcome = Outcome::NotAttempted;
    int status = 1;         // this unit's exit status
    int signal = 0;         // the stop signal that ended it, 0: none
    // The stop that ended it was the operator's own (a bench window's Stop),
    // no signal from outside: `signal` holds the interrupt it was asked as.
    bool byOperator = false;
    ConnectResult connectResult = ConnectResult::NoResponse;  // LoaderDlg::m_nConnectResult
    std::string mainStatus;
    std::string reason;  // why it was not loaded, in words; empty when it was
    LoadReport report;   // what the load sent; failedBlock and fault when it ended early
    int tries = 0;

    std::chrono::system_clock::time_point started{};
    std::chrono::system_clock::time_point ended{};
    double wallSeconds = 0;  // the whole run of the unit, connects and tries included
    double seconds = 0;      // the load's, from the start frame to the end frame
    double kbPerS = 0;
    double lineLimitS = 0;
    double ratio = 0;  // to the line's limit
    // Whether the record was stored (false: it could be stored nowhere);
    // empty when no record is kept.
    std::optional<bool> recorded;
    std::string recordProblem;  // why it was not stored
    std::int64_t recordRow = 0;  // its row in the record (RecordSink::Begin); 0: none begun

    bool Loaded() const { return outcome == Outcome::Loaded; }
    bool Current() const { return outcome == Outcome::AlreadyCurrent; }
    bool Failed() const { return !Succeeded(outcome); }
    // Frames reached the unit and the load did not end: its version is not known.
    bool PartlyWritten() const { return !Loaded() && (report.Touched() || earlierTryWrote); }
    // A try before the one this record tells of sent frames to the unit.
    bool earlierTryWrote = false;
};

// ISO 8601 in UTC with milliseconds: "2026-12-13T09:41:07.250Z".
std::string UtcText(std::chrono::system_clock::time_point t);

// Where a failed load ended, in words: "block 5 refused by the unit",
// "no answer to block 5", "the line was lost at block 5", ... Empty when the
// report holds no fault.
std::string FaultText(const LoadReport& report);

// A unit stopped by the operator, in words, with how far its load had come:
// "stopped by the operator before block 5", or "stopped by the operator".
std::string OperatorStopText(const LoadReport& report);
// Its exit status: that of a load that began and did not end when frames
// reached the unit (its memory is partly written), else that of nothing
// attempted to the end. Never 128 + n: no signal came.
int OperatorStopStatus(const LoadReport& report);

}  // namespace tolvane::fleet
