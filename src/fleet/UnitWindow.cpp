// The in-memory window of one unit of a bench: controls kept, texts and progress reported as events.
#include "fleet/UnitWindow.h"

#include <algorithm>
#include <cmath>

#include "platform/StopRequest.h"
#include "res/DialogTemplates.h"

namespace tolvane::fleet {

namespace {

// Between two new percents, the progress is reported at most this often.
constexpr auto kReportEvery = std::chrono::milliseconds(33);

}  // namespace

const char* StatusFieldName(int id) {
    for (const StatusField& f : kStatusFields) {
        if (f.id == id) {
            return f.name;
        }
    }
    return nullptr;
}

// A template id that is not found leaves a window with no title and no controls, so every later
// call on an id finds nothing.
UnitWindow::UnitWindow(int templateId, UnitEvents* events) : m_events(events) {
    const res::DialogTemplate* t = res::FindDialogTemplate(templateId);
    if (t == nullptr) {
        return;
    }
    m_title = t->caption;
    for (const auto& c : t->controls) {
        // Controls with a negative id are not kept, so they can't be set or read.
        if (c.id < 0) {
            continue;
        }
        Control& ctl = m_controls[c.id];
        if (c.kind == res::ControlKind::ComboList) {
            const std::string all = c.text;
            // Each piece between line breaks becomes one item: "A\nB" gives "A" and "B", "A\n"
            // gives "A" and an empty item, and an empty text gives one empty item.
            for (std::size_t start = 0; start <= all.size();) {
                const std::size_t nl = all.find('\n', start);
                ctl.items.push_back(all.substr(start, nl - start));
                if (nl == std::string::npos) {
                    break;
                }
                start = nl + 1;
            }
        } else if (StatusFieldName(c.id) == nullptr) {
            // No placeholders: the status fields start empty.
            ctl.text = c.text;
        }
    }
}

UnitWindow::~UnitWindow() = default;

UnitWindow::Control* UnitWindow::Find(int id) {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

const UnitWindow::Control* UnitWindow::Find(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

// The dialog's start runs first, then the pending timers are fired one at a time in ascending id
// order until the dialog ends, none are left or a stop signal is set.
int UnitWindow::DoModal(DialogHandler& handler) {
    m_ended = false;
    m_endResult = -1;
    handler.OnInitDialog();
    while (!m_ended && !m_timers.empty() && StopSignal() == 0) {
        const int id = m_timers.begin()->first;
        handler.OnTimer(id);
        // The timer is erased after its handler, so re-arming the same id inside its own OnTimer
        // is lost, while a new id is fired later.
        m_timers.erase(id);
    }
    // Without this flush, a status set during the last handler would never be reported.
    FlushPending();
    return m_ended ? m_endResult : -1;
}

// The flush comes first, so a text still waiting is reported as a status of its own before the
// dialog counts as ended.
void UnitWindow::EndDialog(int result) {
    FlushPending();
    m_ended = true;
    m_endResult = result;
}

// A text still waiting from an earlier call was not repainted at once, so it is reported now as a
// status of its own.
void UnitWindow::SetItemText(int id, const std::string& text) {
    FlushPending();
    Control* c = Find(id);
    if (c == nullptr) {
        return;
    }
    // Shown as text, a string ends at its first zero byte.
    std::string shown = text.substr(0, text.find('\0'));
    // An unchanged text reports nothing and does not become pending.
    if (shown == c->text) {
        return;
    }
    c->text = std::move(shown);
    // Only status fields wait to be reported; any other control just keeps its text.
    if (StatusFieldName(id) != nullptr) {
        m_pendingId = id;
    }
}

std::string UnitWindow::GetItemText(int id) const {
    const Control* c = Find(id);
    return c == nullptr ? std::string() : c->text;
}

void UnitWindow::EnableItem(int id, bool enable) {
    if (Control* c = Find(id)) {
        c->enabled = enable;
    }
}

bool UnitWindow::IsItemEnabled(int id) const {
    const Control* c = Find(id);
    return c != nullptr && c->enabled;
}

int UnitWindow::GetCurSel(int listId) const {
    const Control* c = Find(listId);
    return c == nullptr ? -1 : c->selection;
}

void UnitWindow::SetCurSel(int listId, int index) {
    if (Control* c = Find(listId)) {
        // An index outside the items clears the selection to -1.
        c->selection = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
    }
}

void UnitWindow::SetProgressRange(int id, int lower, int upper) {
    FlushPending();
    Control* c = Find(id);
    if (c == nullptr) {
        return;
    }
    c->rangeLow = lower;
    c->rangeHigh = upper;
    m_progressId = id;
    m_progressStart = Clock::now();
    // A percent of -1 never matches a real one, so the first position after a new range is always
    // reported.
    m_lastPercent = -1;
    m_liveNew = false;
}

void UnitWindow::SetProgressPos(int id, int pos) {
    FlushPending();
    Control* c = Find(id);
    if (c == nullptr) {
        return;
    }
    c->pos = pos;
    // A position is reported with the live text it came with; a bar that is
    // only put back (after the work) reports nothing.
    if (id == m_progressId && m_liveNew) {
        m_liveNew = false;
        ReportProgress();
    }
}

// Only the field still waiting turns into the live text of the progress; any other repaint does
// nothing.
void UnitWindow::RepaintItem(int id) {
    if (m_pendingId != id) {
        return;
    }
    m_pendingId = 0;
    m_liveText = GetItemText(id);
    m_liveNew = true;
}

void UnitWindow::SetItemToolTip(int id, const std::string& tip) {
    FlushPending();
    Control* c = Find(id);
    if (c == nullptr || c->toolTip == tip) {
        return;
    }
    c->toolTip = tip;
    // A tip that is cleared, or one on a control that is not a status field, is stored but not
    // reported.
    if (StatusFieldName(id) != nullptr && !tip.empty() && m_events != nullptr) {
        m_events->OnHint(id, tip);
    }
}

std::string UnitWindow::ToolTipOf(int id) const {
    const Control* c = Find(id);
    return c == nullptr ? std::string() : c->toolTip;
}

void UnitWindow::FlushPending() {
    if (m_pendingId == 0) {
        return;
    }
    const int id = m_pendingId;
    m_pendingId = 0;
    if (m_events != nullptr) {
        m_events->OnStatus(id, GetItemText(id));
    }
}

void UnitWindow::ReportProgress() {
    if (m_events == nullptr) {
        return;
    }
    const Control& bar = m_controls[m_progressId];
    const int span = std::max(0, bar.rangeHigh - bar.rangeLow);
    // The dialog sets the position of the step it has just finished.
    const int done = std::clamp(bar.pos - bar.rangeLow + 1, 0, span);
    Progress p;
    p.text = m_liveText;
    p.position = bar.pos;
    p.low = bar.rangeLow;
    p.high = bar.rangeHigh;
    // With range 0 to 10 and position 4, done is 5 and the percent is 50; position 9 gives done
    // 10, the end.
    const double fraction = span > 0 ? static_cast<double>(done) / span : 1.0;
    p.percent = static_cast<int>(fraction * 100.0);
    p.end = done == span;
    const auto now = Clock::now();
    // A report is skipped only if the percent is unchanged, the end is not reached and less than
    // 33 ms have passed.
    if (p.percent == m_lastPercent && !p.end && now - m_lastReport < kReportEvery) {
        return;
    }
    m_lastPercent = p.percent;
    m_lastReport = now;
    p.elapsedS = std::chrono::duration<double>(now - m_progressStart).count();
    p.ratePerS = p.elapsedS > 0 ? done / p.elapsedS : 0.0;
    // Before any step is done the rate is 0, so the time left is NaN.
    p.leftS = p.ratePerS > 0 ? (span - done) / p.ratePerS : NAN;
    m_events->OnProgress(p);
}

bool UnitWindow::MessageBox(const std::string& text, MsgButtons buttons) {
    FlushPending();
    // A message with only OK counts as accepted, with or without events.
    if (buttons == MsgButtons::Ok) {
        if (m_events != nullptr) {
            m_events->OnMessage(text);
        }
        return true;
    }
    m_lastQuestion = text;
    // A question with no events to answer it is taken as Cancel.
    return m_events != nullptr && m_events->OnQuestion(text);
}

void UnitWindow::SetTimer(int timerId, unsigned intervalMs) {
    m_timers[timerId] = intervalMs;
}

void UnitWindow::KillTimer(int timerId) {
    m_timers.erase(timerId);
}

}  // namespace tolvane::fleet
