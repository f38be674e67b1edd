// The terminal's view of a run: status lines, progress, JSON events, questions, final lines.
#include "ui/console/ConsoleView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/StopRequest.h"
#include "res/Resource.h"
#include "ui/console/PortHints.h"
#include "ui/console/UnitBoard.h"

namespace tolvane::console {

namespace {

using fleet::Outcome;
using fleet::UnitRecord;

// Without a terminal, a progress line is written at every tenth of the way.
constexpr int kSparseStepPercent = 10;
// Bounds for the in-place progress bar's width in characters; the width is what the terminal
// leaves after the figures, kept between these two.
constexpr int kMinBarWidth = 10;
constexpr int kMaxBarWidth = 30;

constexpr const char* kWaitingForUnit = "waiting for a unit";
constexpr const char* kTakeUnitOff = "done: take the unit off";
// Short enough to stand on a row beside a port's counts at 80 columns.
constexpr const char* kPortNotOpened = "port not open; retrying";

// Rounds to the nearest second and splits into minutes and seconds, e.g. 125.4 gives "2:05"; a
// negative, infinite or NaN value, such as an unknown time left, gives "-:--".
std::string MinutesSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        return "-:--";
    }
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The unit's result in a row of the board.
std::string ShortResult(const UnitRecord& u) {
    // Three cases in order: a loaded unit shows time and rate, an already current one only its
    // outcome's words, and anything else those words plus the status in brackets, e.g. "not
    // loaded: <words> (3)".
    if (u.Loaded()) {
        char text[64];
        std::snprintf(text, sizeof text, "loaded in %.1f s, %.2f KB/s", u.seconds, u.kbPerS);
        return text;
    }
    if (u.Current()) {
        return fleet::OutcomeWords(u.outcome);
    }
    return "not loaded: " + std::string(fleet::OutcomeWords(u.outcome)) + " (" +
           std::to_string(u.status) + ")";
}

// The unit as it answered, in a "done" object.
JsonObject UnitObject(const fleet::UnitFound& unit) {
    return JsonObject()
        .Add("name", unit.name)
        .Add("model", unit.model)
        .Add("firmware", unit.firmware)
        .Add("version_text", unit.versionText)
        .Add("version", unit.version);
}

}  // namespace

// Eight upper-case hex digits with leading zeros, e.g. 0x1A2B gives "00001A2B".
std::string Hex32(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", code);
    return text;
}

// Wraps the text in an ANSI colour sequence picked from the unit's result: 32 (green) when loaded,
// 36 (cyan) when current or only identified, 31 (red) otherwise, then the reset sequence so
// following text is uncoloured.
std::string Coloured(const std::string& text, const UnitRecord& u, bool colour) {
    if (!colour) {
        return text;
    }
    const char* code = u.Loaded()                                        ? "32"
                       : u.Current() || u.outcome == Outcome::Identified ? "36"
                                                                         : "31";
    return std::string("\x1b[") + code + "m" + text + "\x1b[0m";
}

ConsoleView::ConsoleView(const ConsoleSettings& settings, const Mode& mode)
    : m_set(settings),
      m_several(mode.several),
      m_station(mode.station),
      m_identify(mode.identify),
      m_baud(mode.baud) {
    // The board redraws its rows in place only when several ports run a load rather than an
    // identify, status lines are wanted, the error stream is a terminal, and neither quiet nor
    // trace is set.
    const bool live = m_several && !m_identify && m_set.lines && m_set.errIsTerminal &&
                      !m_set.quiet && !mode.trace;
    // Every several-port run gets a board, live or not, and from then on Line sends its text
    // through the board instead of writing it directly.
    if (m_several) {
        m_board = std::make_unique<UnitBoard>(m_set.err, m_set.columns, live, m_set.colour);
    }
}

// Calling Finish here ends any progress line still open with a newline, so output after the view
// is gone does not start mid-line.
ConsoleView::~ConsoleView() {
    Finish();
}

void ConsoleView::Finish() {
    if (m_board) {
        m_board->Finish();
    }
    for (Slot& s : m_slots) {
        EndProgressLine(s);
    }
}

bool ConsoleView::Live() const {
    return m_board && m_board->Live();
}

// Rebuilds one Slot per record in the same order, so a slot number given to the On* methods
// indexes both; board rows are added here, so OnStart must precede every other event.
void ConsoleView::OnStart(const std::vector<UnitRecord>& slots) {
    m_slots.clear();
    for (const UnitRecord& r : slots) {
        Slot s;
        s.name = r.port.name;
        s.device = r.device;
        if (m_board) {
            s.row = m_board->AddRow(r.port.name, r.adapter);
        }
        m_slots.push_back(s);
    }
}

// at() throws std::out_of_range for a slot number beyond those given to OnStart instead of reading
// past the vector.
ConsoleView::Slot& ConsoleView::SlotOf(int slot) {
    return m_slots.at(static_cast<std::size_t>(slot));
}

// Without a board the line goes straight to the error stream and is flushed at once, so it appears
// in order with other output.
void ConsoleView::Line(const std::string& text) {
    if (m_board) {
        m_board->Line(text);
        return;
    }
    std::fputs((text + "\n").c_str(), m_set.err);
    std::fflush(m_set.err);
}

// Closes the slot's open progress line first so the text starts on its own line; with several
// ports the port name is put in front, e.g. "COM3: message: ...".
void ConsoleView::Say(Slot& s, const std::string& line) {
    EndProgressLine(s);
    Line(m_several ? s.name + ": " + line : line);
}

void ConsoleView::EndProgressLine(Slot& s) {
    if (s.lineOpen) {
        std::fputc('\n', m_set.err);
        std::fflush(m_set.err);
        s.lineOpen = false;
    }
}

// The lock keeps lines from concurrent callers whole in the JSON stream; nothing is written when
// no JSON stream is set.
void ConsoleView::WriteJson(const std::string& line) {
    if (m_set.json == nullptr) {
        return;
    }
    std::lock_guard lock(m_jsonLock);
    std::fputs((line + "\n").c_str(), m_set.json);
    std::fflush(m_set.json);
}

void ConsoleView::Json(const Slot& s, const std::string& line) {
    if (m_set.json == nullptr) {
        return;
    }
    std::string text = line;
    // The member "port":"<device>" goes in before the first comma, i.e. right after the leading
    // event member: {"event":"status",...} becomes {"event":"status","port":"COM3",...}; with no
    // comma it goes before the closing brace.
    if (m_several) {
        // Right after "event", so that a reader sees at once whose event it is.
        const std::size_t at = text.find(',');
        std::string member(1, ',');
        member += JsonString("port");
        member += ':';
        member += JsonString(s.device);
        text.insert(at == std::string::npos ? text.size() - 1 : at, member);
    }
    WriteJson(text);
}

// Every status goes to JSON; for lines, a live board takes only the unit field and the two status
// fields into its row and drops the rest, while a view without a live board writes each one unless
// quiet.
void ConsoleView::OnStatus(int slot, int fieldId, const std::string& text) {
    Slot& s = SlotOf(slot);
    const char* name = fleet::StatusFieldName(fieldId);
    Json(s, JsonObject()
                .Add("event", "status")
                .Add("field", name)
                .Add("id", fieldId)
                .Add("text", text)
                .Text());
    if (!m_set.lines) {
        return;
    }
    if (Live()) {
        if (fieldId == res::IDC_UNIT) {
            m_board->SetUnit(s.row, text);
        } else if (fieldId == res::IDC_MAIN_STATUS || fieldId == res::IDC_STATUS) {
            m_board->SetState(s.row, text);
        }
    } else if (!m_set.quiet) {
        Say(s, std::string(name) + ": " + Quoted(text));
    }
}

void ConsoleView::OnHint(int slot, int fieldId, const std::string& text) {
    Slot& s = SlotOf(slot);
    const char* name = fleet::StatusFieldName(fieldId);
    Json(s, JsonObject().Add("event", "hint").Add("field", name).Add("text", text).Text());
    if (m_set.lines && !m_set.quiet) {
        Say(s, std::string(name) + " hint: " + Quoted(text));
    }
}

// JSON gets a progress event only when the percent changes, plus the end event even at an
// unchanged percent, so repeated identical percentages are not written.
void ConsoleView::OnProgress(int slot, const fleet::Progress& p) {
    Slot& s = SlotOf(slot);
    if (m_set.json != nullptr && (p.percent != s.jsonPercent || p.end)) {
        s.jsonPercent = p.percent;
        Json(s, JsonObject()
                    .Add("event", "progress")
                    .Add("text", p.text)
                    .Add("position", p.position)
                    .Add("low", p.low)
                    .Add("high", p.high)
                    .Add("percent", p.percent)
                    .Add("elapsed_s", p.elapsedS, 3)
                    .Add("rate_per_s", p.ratePerS, 1)
                    .Add("left_s", p.leftS, 1)
                    .Text());
    }
    if (!m_set.lines || m_set.quiet) {
        return;
    }
    if (Live()) {
        // ratePerS * 128 / 1024 turns blocks per second into KB per second at 128 bytes per block,
        // e.g. 80 blocks/s gives 10.0.
        m_board->SetProgress(s.row, p.text, p.percent, p.ratePerS * 128.0 / 1024.0, p.leftS);
        return;
    }
    // Without an in-place line (no terminal, sparse progress asked for, or several ports sharing
    // the stream) a line is written only when a new tenth is reached: 37 rounds down to 30 and is
    // written once, and 0 is skipped unless it is the end.
    if (!m_set.errIsTerminal || m_set.sparseProgress || m_several) {
        const int step = p.percent / kSparseStepPercent * kSparseStepPercent;
        if (step == s.lastPercent || (step == 0 && !p.end)) {
            return;
        }
        s.lastPercent = step;
        char figures[64];
        std::snprintf(figures, sizeof figures, ", %.1f blocks/s", p.ratePerS);
        char head[32];
        std::snprintf(head, sizeof head, "progress: %3d%% ", p.percent);
        Say(s, head + Quoted(p.text) + figures);
        return;
    }
    s.lastPercent = p.percent;
    // Shown raw, but never a control character that would move the cursor.
    std::string text;
    for (const char ch : p.text) {
        const auto b = static_cast<unsigned char>(ch);
        text += b < 0x20 || b == 0x7F ? '?' : ch;
    }
    char figures[128];
    std::snprintf(figures, sizeof figures, "] %3d%%  %s  %.0f blocks/s  %s left", p.percent,
                  text.c_str(), p.ratePerS, MinutesSeconds(p.leftS).c_str());
    // The bar takes what the terminal's width leaves.
    const int room = m_set.columns - 2 - static_cast<int>(std::strlen(figures));
    // Room is the columns minus 2 minus the figures' length: 80 columns with 52 characters of
    // figures leave 26, used as is, while a wide terminal is held to 30 and a narrow one raised to
    // 10.
    const int barWidth = std::clamp(room, kMinBarWidth, kMaxBarWidth);
    const int span = std::max(0, p.high - p.low);
    // Position counts from low inclusive, hence the +1, clamped to the span: low 0, high 100,
    // position 49 gives 50 of 100, half the bar; an empty span draws a full bar.
    const int done = std::clamp(p.position - p.low + 1, 0, span);
    const double fraction = span > 0 ? static_cast<double>(done) / span : 1.0;
    const int filled = static_cast<int>(fraction * barWidth);
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(barWidth - filled), '-');
    line += figures;
    // A line longer than the terminal would wrap, and \r would no longer
    // return to its start.
    const auto width = static_cast<std::size_t>(std::max(20, m_set.columns - 1));
    if (line.size() > width) {
        line.resize(width);
    }
    // \r goes back to the line's start and ESC[K erases whatever a longer earlier line left to the
    // right; lineOpen makes the next Say or EndProgressLine end this line with a newline first.
    std::fprintf(m_set.err, "\r%s\x1b[K", line.c_str());
    std::fflush(m_set.err);
    s.lineOpen = true;
}

void ConsoleView::OnMessage(int slot, const std::string& text) {
    Slot& s = SlotOf(slot);
    Json(s, JsonObject().Add("event", "message").Add("text", text).Text());
    if (m_set.lines && !m_set.quiet) {
        Say(s, "message: " + Quoted(text));
    }
}

// With terminal input allowed, the board is told a question is under way for the length of the
// prompt; a pending stop signal cancels without asking. The answer is tagged "terminal", or "none"
// when declined for lack of input.
fleet::Answer ConsoleView::Ask(int slot, const std::string& text) {
    Slot& s = SlotOf(slot);
    EndProgressLine(s);
    if (m_set.askInput) {
        if (m_board) {
            m_board->BeginQuestion();
        }
        const bool ok = StopSignal() == 0 && AskOnTerminal(s, text);
        if (m_board) {
            m_board->EndQuestion();
        }
        return {ok, "terminal"};
    }
    // Nobody can answer: the question is declined, and said so on standard error.
    const std::string line =
        "question declined: " + Quoted(text) + " (no terminal to ask; --yes answers OK)";
    Line(m_several ? s.name + ": " + line : line);
    return {false, "none"};
}

// The prompt goes to the error stream and, when set, also to a separate prompt stream; end of
// input counts as Cancel. The reply is trimmed at both ends and lower-cased, so " YES\n" is OK
// while "ok" or "yep" is Cancel.
bool ConsoleView::AskOnTerminal(const Slot& s, const std::string& text) {
    const std::string prompt = (m_several ? s.name + ": " : "") + "question: " + Quoted(text) +
                               "\nAnswer OK? Type y or yes for OK, anything else for Cancel: ";
    std::fputs(prompt.c_str(), m_set.err);
    std::fflush(m_set.err);
    if (m_set.prompt != nullptr) {
        std::fputs(prompt.c_str(), m_set.prompt);
        std::fflush(m_set.prompt);
    }
    char line[256];
    if (std::fgets(line, sizeof line, m_set.in) == nullptr) {
        std::fputc('\n', m_set.err);
        return false;
    }
    std::string answer(line);
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) {
        answer.pop_back();
    }
    std::size_t start = 0;
    while (start < answer.size() && std::isspace(static_cast<unsigned char>(answer[start]))) {
        ++start;
    }
    answer = answer.substr(start);
    for (char& ch : answer) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return answer == "y" || answer == "yes";
}

// A question answered by --yes never reached the terminal, so it is the one case written as a line
// here; every question, however answered, goes to JSON.
void ConsoleView::OnQuestion(int slot, const std::string& text, const fleet::Answer& a) {
    Slot& s = SlotOf(slot);
    if (m_set.lines && !m_set.quiet && std::strcmp(a.by, "yes") == 0) {
        Say(s, "question: " + Quoted(text) + " answered OK (--yes)");
    }
    Json(s, JsonObject()
                .Add("event", "question")
                .Add("text", text)
                .Add("answer", a.ok ? "ok" : "cancel")
                .Add("by", a.by)
                .Text());
}

// Ends the progress line first so the retry note does not follow a half-drawn bar; the JSON names
// by its key the outcome that led to the retry.
void ConsoleView::OnRetry(int slot, const UnitRecord& t, int nextTry, int ofTries) {
    Slot& s = SlotOf(slot);
    EndProgressLine(s);
    Json(s, JsonObject()
                .Add("event", "retry")
                .Add("try", nextTry)
                .Add("of", ofTries)
                .Add("after", fleet::OutcomeKey(t.outcome))
                .Add("reason", t.reason)
                .Text());
    if (m_set.lines && !m_set.quiet) {
        Say(s, "try " + std::to_string(nextTry) + " of " + std::to_string(ofTries) + " (" +
                   fleet::OutcomeWords(t.outcome) + ")");
    }
}

// Maps the state to board text and JSON key, and Stopped keeps the defaults; for TakeOff a
// non-empty reason replaces the standard text, its c_str valid while reason lives, which covers
// this call.
void ConsoleView::OnStationState(int slot, fleet::StationState state, const std::string& reason) {
    Slot& s = SlotOf(slot);
    const char* text = "stopped";
    const char* key = "stopped";
    switch (state) {
        case fleet::StationState::Waiting:
            text = kWaitingForUnit;
            key = "waiting";
            break;
        case fleet::StationState::PortNotOpened:
            text = kPortNotOpened;
            key = "port_not_opened";
            break;
        case fleet::StationState::TakeOff:
            text = reason.empty() ? kTakeUnitOff : reason.c_str();
            key = "take_off";
            break;
        case fleet::StationState::Stopped:
            break;
    }
    if (state == fleet::StationState::PortNotOpened) {
        // Said at once, whatever the board shows: the port may be misnamed.
        Json(s, JsonObject()
                    .Add("event", "port")
                    .Add("state", key)
                    .Add("reason",
                         "Unable to Open Com port" + (reason.empty() ? "" : " (" + reason + ")"))
                    .Text());
        if (m_set.lines) {
            Say(s, std::string(text) + ": " + Quoted("Unable to Open Com port") +
                       (reason.empty() ? "" : " (" + reason + ")"));
        }
    }
    // The board row shows the port's counts from its last done (empty before one) followed by the
    // state text, e.g. "loaded 2, current 0, failed 1; waiting for a unit".
    if (Live()) {
        m_board->SetResult(s.row, s.counts + text);
    }
}

void ConsoleView::OnDone(int slot, const UnitRecord& u, const fleet::BenchSummary& sofar) {
    Slot& s = SlotOf(slot);
    EndProgressLine(s);
    if (u.recorded.has_value() && !*u.recorded) {
        // Said whatever else is shown: a line's audit lacks this unit.
        Line((m_several ? s.name + ": " : std::string(kProgram) + ": ") +
             "not recorded: " + u.recordProblem);
    }
    // An identify run writes its own done object and line and returns before the load's counts,
    // board result and final line.
    if (m_identify) {
        JsonObject done = IdentifyObject(u, m_baud, true);
        if (u.recorded.has_value()) {
            done.Add("recorded", *u.recorded);
        }
        WriteJson(done.Text());
        // The line is written when lines are wanted, also under quiet, and whenever the status is
        // non-zero, so a failure is reported in every mode.
        if (m_set.lines || m_set.quiet || u.status != 0) {
            Line(IdentifyLine(u, (m_several ? s.name : std::string(kProgram)) + ": "));
        }
        return;
    }
    JsonObject done = DoneObject(u, m_baud, m_several);
    if (m_station) {
        done.Add("time", fleet::UtcText(u.ended));
    }
    WriteJson(done.Text());  // it names its port itself
    std::string extra;
    if (m_station) {
        int loaded = 0;
        int current = 0;
        int failed = 0;
        // Counts only this port's units from the summary so far; each lands in exactly one of
        // loaded, current or failed, checked in that order.
        for (const UnitRecord& x : sofar.units) {
            if (x.slot == slot) {
                (x.Loaded() ? loaded : x.Current() ? current : failed) += 1;
            }
        }
        char counts[96];
        std::snprintf(counts, sizeof counts, "loaded %d, current %d, failed %d; ", loaded, current,
                      failed);
        s.counts = counts;
        char all[128];
        std::snprintf(all, sizeof all, "all ports: %d loaded, %d already current, %d failed",
                      sofar.loaded, sofar.current, sofar.failed);
        if (m_board) {
            m_board->SetFooter(all);
        }
        extra = "; " + std::string(all);
    }
    if (Live()) {
        m_board->SetResult(s.row, ShortResult(u),
                           u.Loaded()    ? UnitBoard::Tone::Good
                           : u.Current() ? UnitBoard::Tone::Current
                                         : UnitBoard::Tone::Bad);
    }
    // A single port writes FinalLine as it is; with several, the leading program name plus ": " is
    // cut off and the port name put in its place, and a station adds the end time and the
    // all-ports totals.
    if (!m_several) {
        if (m_set.lines || m_set.quiet || u.status != 0) {
            Line(FinalLine(u, m_baud));
        }
        return;
    }
    if (m_set.lines || m_set.quiet || u.status != 0) {
        const std::string line = FinalLine(u, m_baud);
        std::string text =
            s.name + ": " + line.substr(std::char_traits<char>::length(kProgram) + 2);
        if (m_station) {
            text += " (" + fleet::UtcText(u.ended) + ")" + extra;
        }
        Line(text);
    }
}

// Only a unit whose recording was tried and failed is reported; no value or true says nothing.
void ConsoleView::OnRestartRecorded(int slot, const UnitRecord& u) {
    if (!u.recorded.has_value() || *u.recorded) {
        return;
    }
    // No done follows for this unit: its port's line is the only place that says it.
    Slot& s = SlotOf(slot);
    EndProgressLine(s);
    Line((m_several ? s.name + ": " : std::string(kProgram) + ": ") + "not recorded: " +
         u.recordProblem + " (the unit that answered current right after a load)");
}

// Written to JSON in every case and as a line when lines are wanted, with "load" or "loads" chosen
// by the count, e.g. "1 load", "3 loads".
void ConsoleView::OnFinishing(int loadsUnderWay) {
    WriteJson(JsonObject()
                  .Add("event", "finishing")
                  .Add("loads_under_way", loadsUnderWay)
                  .Add("text", "no new units; a second Ctrl-C stops the loads under way")
                  .Text());
    if (m_set.lines) {
        Line(std::string(kProgram) + ": finishing: no new units; " + std::to_string(loadsUnderWay) +
             (loadsUnderWay == 1 ? " load" : " loads") +
             " under way end first; a second Ctrl-C stops them between frames");
    }
}

// The event member is added only when event is true, reason only when non-empty, and the unit,
// with its identity code in hex, only when one answered.
JsonObject IdentifyObject(const UnitRecord& u, unsigned baud, bool event) {
    JsonObject done;
    if (event) {
        done.Add("event", "done");
    }
    done.Add("exit_status", u.status)
        .Add("outcome", fleet::OutcomeKey(u.outcome))
        .Add("main_status", u.mainStatus)
        .Add("port", u.device)
        .Add("baud", baud);
    if (!u.reason.empty()) {
        done.Add("reason", std::string(fleet::OutcomeWords(u.outcome)) + ": " + u.reason);
    }
    if (u.unit.connected) {
        done.Add("unit", UnitObject(u.unit).Add("identity_code", Hex32(u.unit.identityCode)));
    }
    done.Add("started", fleet::UtcText(u.started)).Add("ended", fleet::UtcText(u.ended));
    return done;
}

// Reason is "loaded" on success, else the outcome's words and the reason; failed_block appears
// only for a failed load with a known block, timing and hash only after a load, and tries whenever
// several ports run or after a retry.
JsonObject DoneObject(const UnitRecord& u, unsigned baud, bool tries) {
    JsonObject done;
    done.Add("event", "done")
        .Add("exit_status", u.status)
        .Add("outcome", fleet::OutcomeKey(u.outcome));
    done.Add("reason", u.Loaded() ? std::string("loaded")
                                  : std::string(fleet::OutcomeWords(u.outcome)) + ": " + u.reason)
        .Add("main_status", u.mainStatus)
        .Add("port", u.device)
        .Add("baud", baud)
        .Add("file", u.file);
    if (u.signal != 0) {
        done.Add("signal", u.signal);
    }
    if (u.unit.connected) {
        done.Add("unit", UnitObject(u.unit));
    }
    const LoadReport& r = u.report;
    done.Add("bytes", r.imageBytes)
        .Add("blocks_total", r.blocksTotal)
        .Add("blocks_written", r.blocksWritten)
        .Add("blocks_skipped", r.blocksSkipped)
        .Add("bytes_on_line", r.bytesOnLine);
    if (r.failedBlock >= 0 && !u.Loaded()) {
        done.Add("failed_block", r.failedBlock);
    }
    if (u.PartlyWritten()) {
        done.Add("memory", "partly_written");
    }
    if (u.Loaded()) {
        done.Add("seconds", u.seconds, 3)
            .Add("kb_per_s", u.kbPerS, 2)
            .Add("line_limit_s", u.lineLimitS, 3)
            .Add("ratio_to_line_limit", u.ratio, 4)
            .Add("sha256", r.sha256);
    }
    if (tries || u.tries > 1) {
        done.Add("tries", u.tries);
    }
    if (u.recorded.has_value()) {
        done.Add("recorded", *u.recorded);
        if (!*u.recorded) {
            done.Add("record_problem", u.recordProblem);
        }
    }
    done.Add("started", fleet::UtcText(u.started)).Add("ended", fleet::UtcText(u.ended));
    return done;
}

// Every form starts with the program name and ": ", the prefix OnDone cuts for several ports; a
// loaded line may gain a second line with SlowLoadHint's text, and snprintf cuts the text at 1023
// characters.
std::string FinalLine(const UnitRecord& u, unsigned baud) {
    char text[1024];
    if (u.Loaded()) {
        const LoadReport& r = u.report;
        std::snprintf(text, sizeof text,
                      "%s: loaded %llu bytes, %u blocks written, %u all-0xFF blocks skipped, "
                      "%.2f s, %.2f KB/s, %.3f x the line's limit at %u bit/s; unit %s, "
                      "firmware %d, version %s / %d; SHA-256 %s",
                      kProgram, static_cast<unsigned long long>(r.imageBytes), r.blocksWritten,
                      r.blocksSkipped, u.seconds, u.kbPerS, u.ratio, baud, u.unit.name.c_str(),
                      u.unit.firmware, Quoted(u.unit.versionText).c_str(), u.unit.version,
                      r.sha256.c_str());
        std::string line = text;
        // A load well below the line's speed: what the adapter may have to do with it.
        if (const std::string hint = SlowLoadHint(u.ratio, u.device); !hint.empty()) {
            line += '\n';
            line += kProgram;
            line += ": ";
            line += hint;
        }
        return line;
    }
    if (u.Current()) {
        std::snprintf(text, sizeof text,
                      "%s: not loaded, already current: unit %s, version %s / %d; file version "
                      "%u",
                      kProgram, u.unit.name.c_str(), Quoted(u.unit.versionText).c_str(),
                      u.unit.version, u.fileVersion);
        return text;
    }
    std::string line =
        std::string(kProgram) + ": not loaded, " + fleet::OutcomeWords(u.outcome) + ": " + u.reason;
    if (u.PartlyWritten()) {
        line += "; the unit's memory is partly written";
    }
    return line + " (exit status " + std::to_string(u.status) + ")";
}

// With a unit the line gives name, firmware, version text and number, the identity code in hex or
// "-" when it is 0, and the port; without one, the reason and exit status.
std::string IdentifyLine(const UnitRecord& u, const std::string& head) {
    if (u.unit.connected) {
        return head + "unit " + u.unit.name + ", firmware " + std::to_string(u.unit.firmware) +
               ", version " + Quoted(u.unit.versionText) + " / " + std::to_string(u.unit.version) +
               ", identity code " + (u.unit.identityCode != 0 ? Hex32(u.unit.identityCode) : "-") +
               " on " + u.device;
    }
    return head + "no unit: " + u.reason + " (exit status " + std::to_string(u.status) + ")";
}

}  // namespace tolvane::console
