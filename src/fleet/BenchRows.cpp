// The rows of a bench as the engine's events make them, and their words.
#include "fleet/BenchRows.h"

#include <algorithm>
#include <cmath>

#include "fleet/TextOut.h"
#include "res/Resource.h"

namespace tolvane::fleet {

namespace {

constexpr const char* kWaitingForUnit = "waiting for a unit";
constexpr const char* kPortNotOpened = "port not open; retrying";
constexpr const char* kTakeUnitOff = "done: take the unit off";
constexpr const char* kStationStopped = "stopped";
constexpr const char* kQuestionWaits = "waiting for an answer";
constexpr const char* kStarting = "starting";

// The time units per hour are measured over, in the largest unit that says it.
std::string OverText(double seconds) {
    // Rounds to whole seconds before choosing the unit, so 59.6 s rounds to 60, fails the first
    // test and reads as one minute; a negative time counts as 0.
    const long s = std::max(0L, std::lround(seconds));
    if (s < 60) {
        return Format(res::kBenchOverSeconds, static_cast<int>(s));
    }
    if (s < 3600) {
        return Format(res::kBenchOverMinutes, static_cast<int>(s / 60));
    }
    // Hours with the minutes left over: 3725 s gives 62 whole minutes, shown as 1 hour and 62 % 60
    // = 2 minutes.
    return Format(res::kBenchOverHours, static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
}

}  // namespace

// Only spaces are removed; tabs and line breaks stay. A text of spaces alone comes back empty: the
// first loop takes every character and the second finds nothing to skip.
std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ') {
        ++first;
    }
    return text.substr(first);
}

// Truncates where OverText rounds, so 59.9 s shows "0:59". Below an hour the minutes are not
// wrapped (3599 s gives "59:59"); 3661 s gives "1:01:01".
std::string ClockText(double seconds) {
    const long s = std::max(0L, static_cast<long>(seconds));
    return s >= 3600 ? Format("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60)
                     : Format("%ld:%02ld", s / 60, s % 60);
}

BenchRowTexts RowTextsOf(const BenchRow& r) {
    BenchRowTexts t;
    std::string port = r.port.name;
    if (!r.adapter.empty()) {
        port = Format(res::kBenchPortAdapter, port.c_str(), r.adapter.c_str());
    }
    // A port no longer in the port list keeps its row but is shown as gone, with its adapter still
    // beside it when known.
    t.cells[res::kColPort] = r.present ? port : Format(res::kBenchPortGone, port.c_str());
    t.cells[res::kColUnit] = r.unit;
    // State and hint are joined only when both have words; when one is empty, the other is shown
    // as it is.
    t.cells[res::kColState] = r.hint.empty() ? r.state
                              : r.state.empty()
                                  ? r.hint
                                  : Format(res::kBenchStateHint, r.state.c_str(), r.hint.c_str());
    // A percent of -1 means no load is under way, so the cell stays empty; Begin, End, Retrying
    // and Station all set it back to -1.
    t.cells[res::kColProgress] = r.percent >= 0 ? Format(res::kBenchPercent, r.percent) : "";
    t.cells[res::kColResult] = r.result;
    // A row that never took part and has no result shows no time, so a port's row stays blank
    // until its first run.
    t.cells[res::kColTime] = r.taking || !r.result.empty() ? ClockText(r.seconds) : "";

    // The port's tooltip puts the device first and the adapter's advice on a line of its own; with
    // no device, the advice stands alone.
    std::string device = r.device;
    if (!r.advice.empty()) {
        device += (device.empty() ? "" : "\n") + r.advice;
    }
    t.tips[res::kColPort] = device;
    t.tips[res::kColState] = r.hint;
    // Only the result cell explains, in its tip, why a unit's record was stored nowhere.
    t.tips[res::kColResult] = r.notRecorded ? r.recordProblem : std::string();
    return t;
}

std::string CountsText(const BenchCounts& c) {
    std::string text = Format(res::kBenchCountsText, c.loaded, c.current, c.failed);
    // The rate is shown only when Look found one: unitsPerHour stays 0 until kRateAfterUnits units
    // have ended and their time span is above zero.
    if (c.unitsPerHour > 0) {
        text += Format(res::kBenchRateText, static_cast<int>(std::lround(c.unitsPerHour)),
                       OverText(c.rateOverS).c_str());
    }
    const long s = static_cast<long>(c.elapsedS);
    text += Format(res::kBenchElapsedText, static_cast<int>(s / 3600),
                   static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    // Stopping wins when both are asked, and neither word shows once the run has ended.
    if (c.running && (c.stopping || c.finishing)) {
        text += res::kBenchCountsGap;
        text += c.stopping ? res::kBenchStopping : res::kBenchFinishing;
    }
    return text;
}

std::string RowResultText(const UnitRecord& u) {
    std::string text;
    // The order of the tests sets the words: a loaded unit reads "loaded" whatever its outcome
    // says, and a Stop by the operator is not called a failure.
    if (u.Loaded()) {
        text = "loaded";
    } else if (u.Current()) {
        text = OutcomeWords(u.outcome);
    } else if (u.outcome == Outcome::Identified) {
        text = "identified";
    } else if (u.outcome == Outcome::Stopped && u.byOperator) {
        // The person's own Stop: no failure of the unit's, and no signal.
        text = u.reason;
        if (u.PartlyWritten()) {
            text += "; partly written";
        }
    } else {
        // Everything else is a failure, including a Stop that was not the operator's; the reason
        // follows in parentheses when there is one.
        text = "failed: ";
        text += u.outcome == Outcome::Stopped ? "stopped" : OutcomeWords(u.outcome);
        if (!u.reason.empty()) {
            text += " (";
            text += u.reason;
            text += ")";
        }
        if (u.PartlyWritten()) {
            text += "; partly written";
        }
    }
    // The note is added to any result, "loaded" included; a record with no value for `recorded`
    // gets no note.
    if (u.recorded.has_value() && !*u.recorded) {
        text += "; not recorded";
    }
    return text;
}

RowTone RowToneOf(const UnitRecord& u) {
    // A record that could not be stored is Bad even for a loaded unit, so the colour agrees with
    // the "not recorded" words.
    if (u.recorded.has_value() && !*u.recorded) {
        return RowTone::Bad;
    }
    return u.Loaded()                         ? RowTone::Good
           : u.Current()                      ? RowTone::Current
           : u.outcome == Outcome::Identified ? RowTone::Plain
                                              : RowTone::Bad;
}

// Rows are found by port name: a second call with the same name returns the existing row and
// ignores `chosen`. A new row takes the next id, which is never given out again, and marks the
// rows as changed.
BenchRows::RowState& BenchRows::RowFor(const PortChoice& port, bool chosen) {
    const auto it = std::find_if(m_rows.begin(), m_rows.end(),
                                 [&](const RowState& r) { return r.row.port.name == port.name; });
    if (it != m_rows.end()) {
        return *it;
    }
    RowState r;
    r.row.id = m_nextRowId++;
    r.row.port = port;
    r.row.chosen = chosen;
    m_rows.push_back(std::move(r));
    m_rowsChanged = true;
    return m_rows.back();
}

// Slots map to row ids, not positions, so erasing a row cannot send a slot's events to another
// port; a slot without a row gives nullptr and its events are dropped.
BenchRows::RowState* BenchRows::RowOfSlot(int slot) {
    const auto found = m_slotRow.find(slot);
    if (found == m_slotRow.end()) {
        return nullptr;
    }
    for (RowState& r : m_rows) {
        if (r.row.id == found->second) {
            return &r;
        }
    }
    return nullptr;
}

// Returns the iterator after the erased row, as vector::erase does, so a caller can erase while
// walking the rows.
std::vector<BenchRows::RowState>::iterator BenchRows::Erase(std::vector<RowState>::iterator it) {
    m_rowsChanged = true;
    return m_rows.erase(it);
}

// Reads and clears the flag in one call; the flag starts true, so the first call reports a change.
bool BenchRows::TakeRowsChanged() {
    const bool changed = m_rowsChanged;
    m_rowsChanged = false;
    return changed;
}

// The unit's words: with name "M", firmware "1.2" and no version this gives "M, firmware 1.2";
// with no name it gives "firmware 1.2", without a leading comma.
void BenchRows::ComposeUnit(RowState& r) {
    std::string unit = r.name;
    for (const auto& [word, part] :
         {std::pair{"firmware ", &r.firmware}, std::pair{"version ", &r.version}}) {
        if (!part->empty()) {
            unit += unit.empty() ? "" : ", ";
            unit += word;
            unit += *part;
        }
    }
    r.row.unit = unit;
}

void BenchRows::Begin(const std::vector<PortChoice>& ports, Clock::time_point now) {
    // Slots of the previous run are forgotten; Started binds the new ones.
    m_slotRow.clear();
    for (RowState& r : m_rows) {
        const bool taking = std::any_of(ports.begin(), ports.end(), [&](const PortChoice& p) {
            return p.name == r.row.port.name;
        });
        r.row.taking = taking;
        // Only rows on the new ports are reset. The others keep their result and counts, which
        // still add to the totals Look shows.
        if (taking) {
            r.row.unit.clear();
            r.name.clear();
            r.firmware.clear();
            r.version.clear();
            r.row.state = kStarting;
            r.row.hint.clear();
            r.row.percent = -1;
            r.row.result.clear();
            r.row.tone = RowTone::Busy;
            r.row.seconds = 0;
            r.row.asking = false;
            r.row.underWay = false;
            r.row.notRecorded = false;
            r.row.recordProblem.clear();
            r.row.loaded = r.row.current = r.row.failed = 0;
            // With lastEnded cleared, the row adds nothing to units per hour until its first unit
            // of this run ends.
            r.countedFrom = now;
            r.lastEnded.reset();
            r.startedAt = now;
            r.shownSecond = 0;
        }
        // Every row is touched, taking part or not, so every row is drawn anew.
        Touch(r);
    }
}

void BenchRows::End() {
    for (RowState& r : m_rows) {
        if (r.row.taking) {
            r.row.taking = false;
            r.row.underWay = false;
            // A row left Busy becomes Plain without progress; a row with an outcome keeps its
            // tone.
            if (r.row.tone == RowTone::Busy) {
                r.row.tone = RowTone::Plain;
                r.row.percent = -1;
            }
            Touch(r);
        }
    }
}

void BenchRows::Look(Clock::time_point now, std::vector<BenchRow>& rows, std::vector<int>& changed,
                     BenchCounts& counts) {
    // The counts the rows show, and units per hour over their time.
    counts.loaded = counts.current = counts.failed = 0;
    // The rate spans from the earliest countedFrom to the latest end among rows that have ended a
    // unit: 6 units over 1800 s gives 6 × 3600 / 1800 = 12 an hour.
    std::optional<Clock::time_point> first;
    std::optional<Clock::time_point> last;
    for (const RowState& r : m_rows) {
        counts.loaded += r.row.loaded;
        counts.current += r.row.current;
        counts.failed += r.row.failed;
        if (r.lastEnded) {
            first = first ? std::min(*first, r.countedFrom) : r.countedFrom;
            last = last ? std::max(*last, *r.lastEnded) : *r.lastEnded;
        }
    }
    // Identified units are not in these counts (Done skips them), so an inventory never shows a
    // rate.
    const int ended = counts.loaded + counts.current + counts.failed;
    counts.rateOverS = first ? std::chrono::duration<double>(*last - *first).count() : 0;
    counts.unitsPerHour =
        ended >= kRateAfterUnits && counts.rateOverS > 0 ? ended * 3600.0 / counts.rateOverS : 0;
    rows.reserve(m_rows.size());
    for (RowState& r : m_rows) {
        // Only Busy rows of the run tick; a second that has not changed leaves the row clean, so
        // the rows are not redrawn on every look.
        if (r.row.taking && r.row.tone == RowTone::Busy) {
            // The time moves on by whole seconds: a row is drawn again once a second.
            const double s = std::chrono::duration<double>(now - r.startedAt).count();
            const long second = static_cast<long>(s);
            if (second != r.shownSecond) {
                r.shownSecond = second;
                r.row.seconds = s;
                r.dirty = true;
            }
        }
        // `changed` holds positions in `rows`, not ids. Texts are rebuilt only for dirty rows; a
        // clean row keeps the texts of an earlier look.
        if (r.dirty) {
            changed.push_back(static_cast<int>(rows.size()));
            r.dirty = false;
            r.row.texts = RowTextsOf(r.row);
        }
        rows.push_back(r.row);
    }
}

void BenchRows::Started(const std::vector<UnitRecord>& slots) {
    for (const UnitRecord& u : slots) {
        for (RowState& r : m_rows) {
            // Every row with the slot's port name is bound to it; an adapter already known is not
            // replaced by a later one.
            if (r.row.port.name == u.port.name) {
                m_slotRow[u.slot] = r.row.id;
                r.row.device = u.device;
                if (!u.adapter.empty() && r.row.adapter.empty()) {
                    r.row.adapter = u.adapter;
                }
                Touch(r);
            }
        }
    }
}

void BenchRows::Status(int slot, int fieldId, const std::string& text) {
    RowState* r = RowOfSlot(slot);
    if (r == nullptr) {
        return;
    }
    // A field id not listed below returns without touching the row.
    const std::string t = Trimmed(text);
    switch (fieldId) {
        case res::IDC_UNIT:
            r->name = t;
            // A unit name marks the row under way; an empty name later does not clear that.
            r->row.underWay = r->row.underWay || !t.empty();
            break;
        case res::IDC_FIRMWARE:
            r->firmware = t;
            break;
        case res::IDC_VERSION:
            r->version = t;
            break;
        case res::IDC_MAIN_STATUS:
        case res::IDC_STATUS:
            // An empty status text leaves the previous state, so a field that is blanked does not
            // wipe the row.
            if (!t.empty()) {
                r->row.state = t;
            }
            break;
        default:
            return;
    }
    ComposeUnit(*r);
    Touch(*r);
}

void BenchRows::Hint(int slot, const std::string& text) {
    if (RowState* r = RowOfSlot(slot)) {
        r->row.hint = text;
        Touch(*r);
    }
}

void BenchRows::Progressed(int slot, const Progress& progress) {
    if (RowState* r = RowOfSlot(slot)) {
        // The text replaces the state only when it has words; the percent is always taken.
        if (!progress.text.empty()) {
            r->row.state = Trimmed(progress.text);
        }
        r->row.percent = progress.percent;
        r->row.underWay = true;
        Touch(*r);
    }
}

void BenchRows::Message(int slot, const std::string& text) {
    if (RowState* r = RowOfSlot(slot)) {
        r->row.state = Trimmed(text);
        Touch(*r);
    }
}

void BenchRows::Asking(int slot, bool asking) {
    RowState* r = RowOfSlot(slot);
    // A repeated call with the same flag returns early, so the state saved before a question is
    // never overwritten by the waiting text.
    if (r == nullptr || r->row.asking == asking) {
        return;
    }
    r->row.asking = asking;
    if (asking) {
        r->beforeQuestion = r->row.state;
        r->row.state = kQuestionWaits;
    } else {
        r->row.state = r->beforeQuestion;
    }
    Touch(*r);
}

void BenchRows::Retrying(int slot, int nextTry, int ofTries) {
    if (RowState* r = RowOfSlot(slot)) {
        // For the second try of three this reads "try 2 of 3"; the last try's progress is cleared.
        r->row.state = "try " + std::to_string(nextTry) + " of " + std::to_string(ofTries);
        r->row.percent = -1;
        Touch(*r);
    }
}

void BenchRows::Station(int slot, StationState state, const std::string& reason) {
    RowState* r = RowOfSlot(slot);
    if (r == nullptr) {
        return;
    }
    switch (state) {
        // Waiting begins a new unit's time: startedAt is now and shownSecond -1, so the next Look
        // draws it from 0:00.
        case StationState::Waiting:
            r->row.state = kWaitingForUnit;
            r->row.hint.clear();  // the port is open: why it was not is past
            r->row.percent = -1;
            r->row.underWay = false;
            r->name.clear();
            r->firmware.clear();
            r->version.clear();
            ComposeUnit(*r);
            r->startedAt = Clock::now();
            r->shownSecond = -1;
            break;
        case StationState::PortNotOpened:
            r->row.state = kPortNotOpened;
            r->row.hint = reason;
            r->row.underWay = false;
            break;
        case StationState::TakeOff:
            // The reason, when given, says how long the unit must be gone, and stands in place of
            // the default words.
            r->row.state = reason.empty() ? kTakeUnitOff : reason;
            r->row.percent = -1;
            r->row.underWay = false;
            break;
        case StationState::Stopped:
            r->row.state = kStationStopped;
            r->row.percent = -1;
            r->row.underWay = false;
            break;
    }
    Touch(*r);
}

bool BenchRows::Done(int slot, const UnitRecord& record) {
    // Worked out before the slot is looked up, so the caller learns of an unstored record even for
    // a slot without a row.
    const bool notRecorded = record.recorded.has_value() && !*record.recorded;
    RowState* r = RowOfSlot(slot);
    if (r == nullptr) {
        return notRecorded;
    }
    BenchRow& row = r->row;
    // An identified unit adds to no count, but it is still tallied by outcome and sets the time of
    // the last end.
    if (record.outcome != Outcome::Identified) {
        (record.Loaded() ? row.loaded : record.Current() ? row.current : row.failed) += 1;
    }
    r->outcomes[OutcomeKey(record.outcome)] += 1;
    r->lastEnded = Clock::now();
    r->lastEndedUtc = record.ended;
    row.result = RowResultText(record);
    row.tone = RowToneOf(record);
    row.seconds = record.wallSeconds;
    // A loaded unit shows 100 percent; any other outcome clears the progress.
    row.percent = record.Loaded() ? 100 : -1;
    row.underWay = false;
    row.notRecorded = notRecorded;
    row.recordProblem = record.recordProblem;
    if (!record.mainStatus.empty()) {
        row.state = Trimmed(record.mainStatus);
    }
    // Only a connected unit's name replaces the row's; firmware and version keep what the status
    // fields gave.
    if (record.unit.connected) {
        r->name = record.unit.name;
        ComposeUnit(*r);
    }
    Touch(*r);
    return notRecorded;
}

bool BenchRows::RestartRecorded(int slot, const UnitRecord& record) {
    // A restart whose record was stored changes nothing shown and returns false; an unstored one
    // returns true even when its slot has no row.
    if (!record.recorded.has_value() || *record.recorded) {
        return false;
    }
    if (RowState* r = RowOfSlot(slot)) {
        r->row.notRecorded = true;
        r->row.recordProblem = record.recordProblem;
        r->row.result = RowResultText(record);
        r->row.tone = RowToneOf(record);
        Touch(*r);
    }
    return true;
}

}  // namespace tolvane::fleet
