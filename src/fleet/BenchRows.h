// The rows of a bench's ports as the engine's events make them, and every
// word a window draws of them: the bench windows' session and a station's
// page both gather the same rows, so all say the same.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet/BenchEngine.h"
#include "res/BenchTexts.h"

namespace tolvane::fleet {

// How a row's result is shown: in colour and in words, never in colour alone.
enum class RowTone {
    Plain,    // nothing yet, or an inventory
    Busy,     // a load or a wait under way
    Good,     // loaded
    Current,  // already current: left alone
    Bad,      // failed, stopped or not recorded
};

// A row as every window shows it: the words of each cell, in the order of
// res::kBenchColumns, and what each cell's tooltip adds (empty: nothing). A
// window that has one tooltip for a row joins the cells' tips, each on a line.
struct BenchRowTexts {
    std::array<std::string, res::kBenchColumnCount> cells;
    std::array<std::string, res::kBenchColumnCount> tips;
};

// One port's row.
struct BenchRow {
    int id = 0;           // the row's own number while it exists
    PortChoice port;      // as named: "COM3", or a device path
    std::string device;   // the device it opens; empty: none now
    std::string adapter;  // maker and product; empty when the system does not tell
    std::string advice;   // how to make loads faster on this adapter; empty: nothing to say
    bool present = true;  // the port list shows it now (a port named on the command line stays)
    bool named = false;   // named on the command line
    bool chosen = true;   // takes part in the next start
    bool taking = false;  // takes part in the run under way

    std::string unit;    // the unit as it answered: model, firmware, version
    std::string state;   // what happens now: the live status text, a station's state
    std::string hint;    // beside the state: why a port did not open
    int percent = -1;    // the load's share done; -1: no load under way
    std::string result;  // in words: "loaded", "already current", "failed: ..."
    RowTone tone = RowTone::Plain;
    double seconds = 0;   // the unit's time so far, or at its end
    bool asking = false;  // its question waits for an answer
    bool notRecorded = false;
    std::string recordProblem;
    // A station's counts on this port.
    int loaded = 0;
    int current = 0;
    int failed = 0;
    bool underWay = false;  // a unit answered and its run has not ended

    BenchRowTexts texts;  // what a window draws of it, made from the above
};

// The bench as a whole. The counts are those the rows show (a Retry failed
// adds to them; a row's own count starts again when it takes part in a run).
struct BenchCounts {
    int loaded = 0;
    int current = 0;
    int failed = 0;
    int notRecorded = 0;  // units of this session whose record could be stored nowhere
    double elapsedS = 0;  // of the run under way, or of the last one
    // Units the rows show as ended (any outcome) an hour, over `rateOverS`:
    // from the first start of those units to the last end; 0 until
    // kRateAfterUnits have ended.
    double unitsPerHour = 0;
    double rateOverS = 0;
    bool running = false;
    bool finishing = false;  // Finish was asked: no new units, the loads under way end
    bool stopping = false;   // Stop was asked: every load ends between frames
    int status = -1;         // the last run's exit status; -1: none ended yet
    int failedPorts = 0;     // of the last run: what Retry failed would take
};

// Units that must have ended before units per hour is shown: fewer tell
// more about one unit's luck than about the bench.
inline constexpr int kRateAfterUnits = 3;

// The rows of a bench: made by the port list, a command line or a run's
// ports, and changed by the engine's events (the observer's calls, passed
// on by their slot). Not locked: its owner calls it under its own lock,
// from the units' threads and the window's alike.
class BenchRows {
  public:
    using Clock = std::chrono::steady_clock;
    struct RowState {
        BenchRow row;
        bool dirty = true;
        std::string firmware;
        std::string version;
        std::string name;
        std::string beforeQuestion;  // the state a question covers
        Clock::time_point startedAt{};
        long shownSecond = -1;
        // What units per hour counts of this row: its counts since this
        // start, the last of them ended then.
        Clock::time_point countedFrom{};
        std::optional<Clock::time_point> lastEnded;
        // Units ended on this port by OutcomeKey, and when the last one ended.
        std::map<std::string, int> outcomes;
        std::optional<std::chrono::system_clock::time_point> lastEndedUtc;
    };

    std::vector<RowState>& All() { return m_rows; }
    const std::vector<RowState>& All() const { return m_rows; }
    // The row of `port`, made (taking part in the next start as `chosen`)
    // when there is none.
    RowState& RowFor(const PortChoice& port, bool chosen);
    RowState* RowOfSlot(int slot);
    // A row is gone from the list.
    std::vector<RowState>::iterator Erase(std::vector<RowState>::iterator it);
    static void Touch(RowState& r) { r.dirty = true; }

    // A run starts on `ports` at `now`: their rows start again and take part.
    void Begin(const std::vector<PortChoice>& ports, Clock::time_point now);
    // The run has ended: no row takes part any more.
    void End();

    // The engine's events, by slot.
    void Started(const std::vector<UnitRecord>& slots);
    void Status(int slot, int fieldId, const std::string& text);
    void Hint(int slot, const std::string& text);
    void Progressed(int slot, const Progress& progress);
    void Message(int slot, const std::string& text);
    // A question of the unit on `slot` waits for an answer (`asking`) or was answered.
    void Asking(int slot, bool asking);
    void Retrying(int slot, int nextTry, int ofTries);
    void Station(int slot, StationState state, const std::string& reason);
    // Returns whether the unit's record could be stored nowhere.
    bool Done(int slot, const UnitRecord& record);
    bool RestartRecorded(int slot, const UnitRecord& record);

    // The rows as they are at `now`, each with its texts, the positions of
    // those drawn anew since the last look, and the counts they show (and
    // units per hour) into `counts`.
    void Look(Clock::time_point now, std::vector<BenchRow>& rows, std::vector<int>& changed,
              BenchCounts& counts);
    // Rows came or went since the last call.
    bool TakeRowsChanged();

  private:
    static void ComposeUnit(RowState& r);

    std::vector<RowState> m_rows;
    int m_nextRowId = 1;
    bool m_rowsChanged = true;
    std::map<int, int> m_slotRow;  // the engine's slot to the row's id
};

// The words of a unit's result in a row, and how it is coloured.
std::string RowResultText(const UnitRecord& u);
RowTone RowToneOf(const UnitRecord& u);
// What every window shows of a row, and the line below the rows.
BenchRowTexts RowTextsOf(const BenchRow& row);
std::string CountsText(const BenchCounts& counts);
// A text without the blanks it begins or ends with (the dialog's fields
// lead with one; a name typed at the bench may have some).
std::string Trimmed(std::string text);
// A time of a row or of the bench: "m:ss", "h:mm:ss" from an hour on.
std::string ClockText(double seconds);

}  // namespace tolvane::fleet
