/*
 * Runs a dialog's handler on a terminal instead of in a window, keeping each control's text, list,
 * enabled state and progress range in a map keyed by control id. A status field's new text is held
 * as pending until the next call: if RepaintItem comes first, it becomes the live text of the
 * progress line, which the next SetProgressPos draws; otherwise it is shown as a line of its own.
 * Output goes to one of three places, chosen in that order: JSON events on `out`, the shared unit
 * board's row, or plain lines on `err`. DoModal replaces the event loop by firing each set timer
 * once, and questions are answered from the settings or from the terminal.
 */
#include "ui/console/ConsoleWindow.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/StopRequest.h"
#include "res/DialogTemplates.h"
#include "ui/console/TextOut.h"
#include "ui/console/UnitBoard.h"

namespace tolvane::console {

namespace {

using Clock = std::chrono::steady_clock;

// The progress line is redrawn at most this often, and at every new percent.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
// Without a terminal, a progress line is written at every tenth of the way.
constexpr int kSparseStepPercent = 10;
constexpr int kMinBarWidth = 10;
constexpr int kMaxBarWidth = 30;

// Converts any clock duration to fractional seconds, used for elapsed time and rate.
double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Formats as minutes and two-digit seconds, rounded: 125.4 gives "2:05". NaN, infinite or negative
// values, such as an unknown time left, give "-:--".
std::string MinutesSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        return "-:--";
    }
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

// An unknown template leaves no controls, so every later call on an id finds nothing and does
// nothing.
ConsoleWindow::ConsoleWindow(int templateId, const ConsoleSettings& settings) : m_set(settings) {
    const res::DialogTemplate* t = res::FindDialogTemplate(templateId);
    if (t == nullptr) {
        return;
    }
    m_title = t->caption;
    for (const auto& c : t->controls) {
        if (c.id < 0) {
            continue;
        }
        Control& ctl = m_controls[c.id];
        // Splits a combo list's text at each newline into items: "a\nb" gives "a" and "b", "a\n"
        // gives "a" and an empty item, and an empty text gives one empty item.
        if (c.kind == res::ControlKind::ComboList) {
            const std::string all = c.text;
            for (std::size_t start = 0; start <= all.size();) {
                const std::size_t nl = all.find('\n', start);
                ctl.items.push_back(all.substr(start, nl - start));
                if (nl == std::string::npos) {
                    break;
                }
                start = nl + 1;
            }
        } else if (FieldName(c.id) == nullptr) {
            // A terminal shows no placeholders: the status fields start empty.
            ctl.text = c.text;
        }
    }
}

// Ends any open progress line, so the terminal is not left with the cursor after the bar.
ConsoleWindow::~ConsoleWindow() {
    EndProgressLine();
}

// Returns nullptr for an id the template did not define; every caller treats that as a call to
// ignore.
ConsoleWindow::Control* ConsoleWindow::Find(int id) {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

const ConsoleWindow::Control* ConsoleWindow::Find(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

// Searches the status field table linearly; nullptr means the control is not a status field and is
// never shown on the terminal.
const char* ConsoleWindow::FieldName(int id) {
    for (const StatusField& f : kStatusFields) {
        if (f.id == id) {
            return f.name;
        }
    }
    return nullptr;
}

// Each pass fires the timer with the smallest id and then erases it. A handler that sets further
// timers keeps the loop going. The loop stops once EndDialog is called, no timers remain, or a
// stop is requested.
int ConsoleWindow::DoModal(DialogHandler& handler) {
    m_ended = false;
    m_endResult = -1;
    handler.OnInitDialog();
    // Every timer fires once, at once: there is nothing on a terminal to wait for.
    while (!m_ended && !m_timers.empty() && StopSignal() == 0) {
        const int id = m_timers.begin()->first;
        handler.OnTimer(id);
        m_timers.erase(id);
    }
    // A status text set by the last timer would otherwise never be shown.
    FlushPending();
    EndProgressLine();
    return m_ended ? m_endResult : -1;
}

// Flushes first, so that the text set just before ending is shown before DoModal returns.
void ConsoleWindow::EndDialog(int result) {
    FlushPending();
    m_ended = true;
    m_endResult = result;
}

void ConsoleWindow::SetItemText(int id, const std::string& text) {
    // Any earlier pending text is shown now, so that at most one text is held back at a time.
    FlushPending();
    Control* c = Find(id);
    if (c == nullptr) {
        return;
    }
    // Shown as text, a string ends at its first zero byte.
    std::string shown = text.substr(0, text.find('\0'));
    if (shown == c->text) {
        return;
    }
    c->text = std::move(shown);
    // Texts of other controls are only stored; only status fields wait to be shown.
    if (FieldName(id) != nullptr) {
        m_pendingId = id;
    }
}

std::string ConsoleWindow::GetItemText(int id) const {
    const Control* c = Find(id);
    return c == nullptr ? std::string() : c->text;
}

void ConsoleWindow::EnableItem(int id, bool enable) {
    if (Control* c = Find(id)) {
        c->enabled = enable;
    }
}

bool ConsoleWindow::IsItemEnabled(int id) const {
    const Control* c = Find(id);
    return c != nullptr && c->enabled;
}

int ConsoleWindow::GetCurSel(int listId) const {
    const Control* c = Find(listId);
    return c == nullptr ? -1 : c->selection;
}

// An index outside the list becomes -1: with three items, index 3 clears the selection.
void ConsoleWindow::SetCurSel(int listId, int index) {
    if (Control* c = Find(listId)) {
        c->selection = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
    }
}

// A new range restarts the clock and the percent memory, and drops any earlier live text, so rate
// and time left count from this moment.
void ConsoleWindow::SetProgressRange(int id, int lower, int upper) {
    FlushPending();
    Control* c = Find(id);
    if (c == nullptr) {
        return;
    }
    c->rangeLow = lower;
    c->rangeHigh = upper;
    m_progressId = id;
    m_progressStart = Clock::now();
    m_lastShownPercent = -1;
    m_liveNew = false;
}

void ConsoleWindow::SetProgressPos(int id, int pos) {
    FlushPending();
    Control* c = Find(id);
    if (c == nullptr) {
        return;
    }
    c->pos = pos;
    // A position is shown with the live text it came with; a bar that is
    // only put back (after the work) shows nothing.
    if (id == m_progressId && m_liveNew) {
        m_liveNew = false;
        ShowProgress();
    }
}

// Only the text still pending for this id becomes live; it is then shown with the next position
// instead of as a line of its own.
void ConsoleWindow::RepaintItem(int id) {
    if (m_pendingId != id) {
        return;
    }
    m_pendingId = 0;
    m_liveText = GetItemText(id);
    m_liveNew = true;
}

// A repeated tooltip is ignored. Tips on other controls and empty tips are stored for ToolTipOf
// but not shown.
void ConsoleWindow::SetItemToolTip(int id, const std::string& tip) {
    FlushPending();
    Control* c = Find(id);
    if (c == nullptr || c->toolTip == tip) {
        return;
    }
    c->toolTip = tip;
    const char* name = FieldName(id);
    if (name == nullptr || tip.empty()) {
        return;
    }
    if (m_set.json) {
        WriteJson(JsonObject().Add("event", "hint").Add("field", name).Add("text", tip).Text());
    } else if (!m_set.quiet) {
        Say(std::string(name) + " hint: " + Quoted(tip));
    }
}

std::string ConsoleWindow::ToolTipOf(int id) const {
    const Control* c = Find(id);
    return c == nullptr ? std::string() : c->toolTip;
}

// Clears the pending id before showing the text, so a call made while showing cannot show the same
// text twice.
void ConsoleWindow::FlushPending() {
    if (m_pendingId == 0) {
        return;
    }
    const int id = m_pendingId;
    m_pendingId = 0;
    ShowStatus(id, GetItemText(id));
}

// The id always names a status field here, because only status fields become pending, so `name` is
// not null.
void ConsoleWindow::ShowStatus(int id, const std::string& text) {
    const char* name = FieldName(id);
    if (m_set.json) {
        WriteJson(JsonObject()
                      .Add("event", "status")
                      .Add("field", name)
                      .Add("id", id)
                      .Add("text", text)
                      .Text());
    } else if (m_set.board != nullptr && m_set.board->Live()) {
        // Field 1012 is "unit" and fields 1011 and 1006 are "main_status" and "status" in
        // kStatusFields; texts of the other fields are not shown while the board is live.
        if (id == 1012) {
            m_set.board->SetUnit(m_set.row, text);
        } else if (id == 1011 || id == 1006) {
            m_set.board->SetState(m_set.row, text);
        }
    } else if (!m_set.quiet) {
        Say(std::string(name) + ": " + Quoted(text));
    }
}

// With a board, the board places the line; otherwise an open progress line is ended first, so this
// line does not continue the bar.
void ConsoleWindow::Say(const std::string& line) {
    const std::string text = m_set.port.empty() ? line : m_set.port + ": " + line;
    if (m_set.board != nullptr) {
        m_set.board->Line(text);
        return;
    }
    EndProgressLine();
    std::fputs((text + "\n").c_str(), m_set.err);
    std::fflush(m_set.err);
}

void ConsoleWindow::ShowProgress() {
    const Control& bar = m_controls[m_progressId];
    const int span = std::max(0, bar.rangeHigh - bar.rangeLow);
    // The dialog sets the position of the step it has just finished.
    const int done = std::clamp(bar.pos - bar.rangeLow + 1, 0, span);
    // With range 0 to 200 and position 99, done is 100 and the bar is at 50 percent; position 199
    // or later reaches the end. An empty span counts as complete.
    const double fraction = span > 0 ? static_cast<double>(done) / span : 1.0;
    const int percent = static_cast<int>(fraction * 100.0);
    const auto now = Clock::now();
    const double elapsed = Seconds(now - m_progressStart);
    const double rate = elapsed > 0 ? done / elapsed : 0.0;
    const double left = rate > 0 ? (span - done) / rate : NAN;
    const bool end = done == span;

    if (m_set.json) {
        // JSON gets one event per new whole percent, plus the final one.
        if (percent == m_lastShownPercent && !end) {
            return;
        }
        m_lastShownPercent = percent;
        WriteJson(JsonObject()
                      .Add("event", "progress")
                      .Add("text", m_liveText)
                      .Add("position", bar.pos)
                      .Add("low", bar.rangeLow)
                      .Add("high", bar.rangeHigh)
                      .Add("percent", percent)
                      .Add("elapsed_s", elapsed, 3)
                      .Add("rate_per_s", rate, 1)
                      .Add("left_s", left, 1)
                      .Text());
        return;
    }
    if (m_set.quiet) {
        return;
    }
    if (m_set.board != nullptr && m_set.board->Live()) {
        m_set.board->SetProgress(m_set.row, m_liveText, percent, rate * 128.0 / 1024.0, left);
        return;
    }
    // Without an in-place line, only tenths are written: 37 percent is shown as step 30, once.
    // Step 0 is skipped unless the work is already at its end.
    if (!m_set.errIsTerminal || m_set.sparseProgress || m_set.board != nullptr) {
        const int step = percent / kSparseStepPercent * kSparseStepPercent;
        if (step == m_lastShownPercent || (step == 0 && !end)) {
            return;
        }
        m_lastShownPercent = step;
        char figures[64];
        std::snprintf(figures, sizeof figures, ", %.1f blocks/s", rate);
        char head[32];
        std::snprintf(head, sizeof head, "progress: %3d%% ", percent);
        Say(head + Quoted(m_liveText) + figures);
        return;
    }
    // On a terminal the line is redrawn at a new percent, after the redraw interval, or at the
    // end.
    if (percent == m_lastShownPercent && now - m_lastDraw < kRedrawEvery && !end) {
        return;
    }
    m_lastShownPercent = percent;
    m_lastDraw = now;

    // Shown raw, but never a control character that would move the cursor.
    std::string text;
    for (const char ch : m_liveText) {
        const auto b = static_cast<unsigned char>(ch);
        text += b < 0x20 || b == 0x7F ? '?' : ch;
    }
    char figures[128];
    std::snprintf(figures, sizeof figures, "] %3d%%  %s  %.0f blocks/s  %s left", percent,
                  text.c_str(), rate, MinutesSeconds(left).c_str());
    // The bar takes what the terminal's width leaves.
    const int room = m_set.columns - 2 - static_cast<int>(std::strlen(figures));
    // With 80 columns and a 50-character figures part, the bar gets 28 characters. If only 8 are
    // left, the bar still takes 10, and the truncation below shortens the line.
    const int barWidth = std::clamp(room, kMinBarWidth, kMaxBarWidth);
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
    // The carriage return redraws the same line, and the escape sequence erases what an earlier,
    // longer line left to the right.
    std::fprintf(m_set.err, "\r%s\x1b[K", line.c_str());
    std::fflush(m_set.err);
    m_lineOpen = true;
}

void ConsoleWindow::EndProgressLine() {
    if (m_lineOpen) {
        std::fputc('\n', m_set.err);
        std::fflush(m_set.err);
        m_lineOpen = false;
    }
}

// Inserts the device before the first comma, or before the closing brace when there is none.
// Example: {"event":"status","field":…} becomes {"event":"status","port":"…","field":…}.
void ConsoleWindow::WriteJson(const std::string& line) {
    std::string text = line;
    if (!m_set.portDevice.empty()) {
        // Right after "event", so that a reader sees at once whose event it is.
        const std::size_t at = text.find(',');
        std::string member(1, ',');
        member += JsonString("port");
        member += ':';
        member += JsonString(m_set.portDevice);
        text.insert(at == std::string::npos ? text.size() - 1 : at, member);
    }
    std::fputs((text + "\n").c_str(), m_set.out);
    std::fflush(m_set.out);
}

// A message with only OK is reported and always returns true. For other buttons the checks run in
// order: --only-newer declines, --yes accepts, and a terminal asks when no stop is pending.
// Otherwise the question is declined.
bool ConsoleWindow::MessageBox(const std::string& text, MsgButtons buttons) {
    FlushPending();
    EndProgressLine();
    if (buttons == MsgButtons::Ok) {
        if (m_set.json) {
            WriteJson(JsonObject().Add("event", "message").Add("text", text).Text());
        } else if (!m_set.quiet) {
            Say("message: " + Quoted(text));
        }
        return true;
    }

    m_lastQuestion = text;
    const char* by = "none";
    bool ok = false;
    if (m_set.onlyNewer) {
        // Nothing to ask: the unit already holds this version or a later one.
        by = "only-newer";
    } else if (m_set.yes) {
        by = "yes";
        ok = true;
        if (!m_set.json && !m_set.quiet) {
            Say("question: " + Quoted(text) + " answered OK (--yes)");
        }
    } else if (m_set.askInput && StopSignal() == 0) {
        by = "terminal";
        // The board is told a question is open for as long as the terminal is read.
        if (m_set.board != nullptr) {
            m_set.board->BeginQuestion();
        }
        // Another unit's question may have waited out a stop request.
        ok = StopSignal() == 0 && AskOnTerminal(text);
        if (m_set.board != nullptr) {
            m_set.board->EndQuestion();
        }
    } else {
        // Nobody can answer: the question is declined, and said so on standard error.
        const std::string line =
            "question declined: " + Quoted(text) + " (no terminal to ask; --yes answers OK)";
        const std::string shown = m_set.port.empty() ? line : m_set.port + ": " + line;
        // The decline is written even with --quiet or --json, because it goes to `err` and JSON is
        // kept on `out`.
        if (m_set.board != nullptr) {
            m_set.board->Line(shown);
        } else {
            std::fputs((shown + "\n").c_str(), m_set.err);
            std::fflush(m_set.err);
        }
    }
    m_lastAnswer = ok;
    // Every path ends in one "question" event, which also records who answered.
    if (m_set.json) {
        WriteJson(JsonObject()
                      .Add("event", "question")
                      .Add("text", text)
                      .Add("answer", ok ? "ok" : "cancel")
                      .Add("by", by)
                      .Text());
    }
    return ok;
}

// The prompt goes to `err` and also to the separate prompt terminal, when there is one, so the
// person sees it.
bool ConsoleWindow::AskOnTerminal(const std::string& text) {
    const std::string prompt = (m_set.port.empty() ? "" : m_set.port + ": ") +
                               "question: " + Quoted(text) +
                               "\nAnswer OK? Type y or yes for OK, anything else for Cancel: ";
    std::fputs(prompt.c_str(), m_set.err);
    std::fflush(m_set.err);
    if (m_set.prompt != nullptr) {
        std::fputs(prompt.c_str(), m_set.prompt);
        std::fflush(m_set.prompt);
    }
    char line[256];
    // At end of input the answer is Cancel, and the prompt line is ended.
    if (std::fgets(line, sizeof line, m_set.in) == nullptr) {
        std::fputc('\n', m_set.err);
        return false;
    }
    // Whitespace is trimmed from both ends and the rest is lowercased: "  YES\n" counts as OK, and
    // "yeah" counts as Cancel.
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

// Setting the same id again replaces it; DoModal fires it only once.
void ConsoleWindow::SetTimer(int timerId, unsigned intervalMs) {
    m_timers[timerId] = intervalMs;
}

// A timer killed before DoModal reaches it never fires.
void ConsoleWindow::KillTimer(int timerId) {
    m_timers.erase(timerId);
}

}  // namespace tolvane::console
