// The words and keys of each outcome, and the record's times as text.
#include "fleet/UnitRecord.h"

#include <ctime>

#include "app/LoadOutcome.h"

namespace tolvane::fleet {

namespace {

// Each outcome: its key, and its words after "not loaded, " or alone.
struct OutcomeText {
    // The outcome is the lookup key: TextOf compares it with each entry in turn.
    Outcome outcome;
    const char* key;
    const char* words;
};
// The first entry is also the fallback for an outcome missing from the table, so moving
// NotAttempted changes what an unlisted outcome is called.
constexpr OutcomeText kOutcomes[] = {
    {Outcome::NotAttempted, "not_attempted", "nothing was attempted to the end"},
    {Outcome::Loaded, "loaded", "loaded"},
    {Outcome::AlreadyCurrent, "already_current", "already current"},
    {Outcome::Identified, "identified", "identified"},
    {Outcome::PortNotOpened, "port_not_opened", "the port could not be opened"},
    {Outcome::UnitRefused, "unit_refused", "the unit was not accepted"},
    {Outcome::FileRefused, "file_refused", "the file was refused"},
    {Outcome::Declined, "declined", "a question was declined"},
    {Outcome::LoadFailed, "load_failed", "the load failed"},
    {Outcome::Stopped, "stopped", "stopped by a signal"},
};

const OutcomeText& TextOf(Outcome outcome) {
    for (const OutcomeText& t : kOutcomes) {
        if (t.outcome == outcome) {
            return t;
        }
    }
    // An outcome with no entry, such as an integer cast to Outcome, gets NotAttempted's key and
    // words, so both functions always return a non-null text.
    return kOutcomes[0];
}

}  // namespace

const char* OutcomeKey(Outcome outcome) {
    return TextOf(outcome).key;
}

const char* OutcomeWords(Outcome outcome) {
    return TextOf(outcome).words;
}

bool Succeeded(Outcome outcome) {
    return outcome == Outcome::Loaded || outcome == Outcome::AlreadyCurrent ||
           outcome == Outcome::Identified;
}

// Whole seconds go to gmtime and the milliseconds become the fraction: 1,700,000,000,250 ms gives
// 1,700,000,000 seconds and ".250Z".
std::string UtcText(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    // strftime writes the 19 date and time characters and returns their count, so snprintf appends
    // the fraction right after them; 40 bytes leave room for its 5 characters and the terminator.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

// A non-negative failedBlock names the frame ("block 5"); otherwise endFrame chooses between the
// end frame and the start frame.
std::string FaultText(const LoadReport& r) {
    const std::string frame = r.failedBlock >= 0 ? "block " + std::to_string(r.failedBlock)
                              : r.endFrame       ? std::string("the end frame")
                                                 : std::string("the start frame");
    switch (r.fault) {
        case FrameFault::Refused:
            return frame + " refused by the unit";
        case FrameFault::Unanswered:
            return "no answer to " + frame;
        case FrameFault::LineLost:
            return "the line was lost at " + frame;
        case FrameFault::Stopped:
            // A stop is described only when it came between blocks; a stop at the start or end
            // frame gives an empty text, as no fault does.
            return r.failedBlock >= 0 ? "stopped before " + frame : std::string();
        case FrameFault::None:
            break;
    }
    return {};
}

std::string OperatorStopText(const LoadReport& r) {
    std::string text = "stopped by the operator";
    // The block is added only when the stop fault carries one: Stopped at failedBlock 5 gives
    // "stopped by the operator before block 5".
    if (r.fault == FrameFault::Stopped && r.failedBlock >= 0) {
        text += " before block " + std::to_string(r.failedBlock);
    }
    return text;
}

// Touched() picks LoadFailed or None from LoadOutcome, and that code is the exit status.
int OperatorStopStatus(const LoadReport& r) {
    return static_cast<int>(r.Touched() ? LoadOutcome::LoadFailed : LoadOutcome::None);
}

}  // namespace tolvane::fleet
