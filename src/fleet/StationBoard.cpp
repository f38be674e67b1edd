// The rows of a tolvane-cli run, kept beside the terminal's board.
#include "fleet/StationBoard.h"

namespace tolvane::fleet {

StationBoard::StationBoard(BenchObserver& inner)
    : m_inner(inner), m_startedUtc(std::chrono::system_clock::now()) {}

StationLook StationBoard::Look() {
    StationLook look;
    std::lock_guard lock(m_lock);
    const auto now = BenchRows::Clock::now();
    // Elapsed time moves only while running, so after End it keeps its last value.
    if (m_counts.running) {
        m_counts.elapsedS = std::chrono::duration<double>(now - m_startedAt).count();
    }
    std::vector<BenchRow> rows;
    std::vector<int> changed;
    // Rows that the look itself changed also count as a change, so the version grows for them too.
    m_rows.Look(now, rows, changed, m_counts);
    if (!changed.empty()) {
        Changed();
    }
    const std::vector<BenchRows::RowState>& all = m_rows.All();
    // Rows and their states are paired by index, up to the shorter of the two lists.
    for (std::size_t i = 0; i < rows.size() && i < all.size(); ++i) {
        StationPort p;
        p.row = std::move(rows[i]);
        p.outcomes = all[i].outcomes;
        p.lastEnded = all[i].lastEndedUtc;
        look.unitsUnderWay += p.row.underWay ? 1 : 0;
        look.ports.push_back(std::move(p));
    }
    look.counts = m_counts;
    look.countsText = CountsText(m_counts);
    look.running = m_counts.running;
    look.startedAt = m_startedUtc;
    look.version = m_version;
    return look;
}

void StationBoard::End() {
    std::lock_guard lock(m_lock);
    // All three flags are cleared, so the counts line shows neither finishing nor stopping after
    // the run.
    m_rows.End();
    m_counts.running = false;
    m_counts.finishing = false;
    m_counts.stopping = false;
    Changed();
}

void StationBoard::Finishing() {
    std::lock_guard lock(m_lock);
    m_counts.finishing = true;
    Changed();
}

void StationBoard::OnStart(const std::vector<UnitRecord>& slots) {
    // The inner view is told first and outside the lock, as with every event below, so the
    // terminal never waits on a page reader.
    m_inner.OnStart(slots);
    std::lock_guard lock(m_lock);
    std::vector<PortChoice> ports;
    for (const UnitRecord& u : slots) {
        // Each slot's row is made if needed and marked named before the rows begin, and the counts
        // are reset for the new run.
        m_rows.RowFor(u.port, true).row.named = true;
        ports.push_back(u.port);
    }
    m_startedAt = BenchRows::Clock::now();
    m_rows.Begin(ports, m_startedAt);
    m_rows.Started(slots);
    m_counts = BenchCounts();
    m_counts.running = true;
    Changed();
}

void StationBoard::OnStatus(int slot, int fieldId, const std::string& text) {
    m_inner.OnStatus(slot, fieldId, text);
    std::lock_guard lock(m_lock);
    m_rows.Status(slot, fieldId, text);
    Changed();
}

void StationBoard::OnHint(int slot, int fieldId, const std::string& text) {
    m_inner.OnHint(slot, fieldId, text);
    std::lock_guard lock(m_lock);
    m_rows.Hint(slot, text);
    Changed();
}

void StationBoard::OnProgress(int slot, const Progress& progress) {
    m_inner.OnProgress(slot, progress);
    std::lock_guard lock(m_lock);
    m_rows.Progressed(slot, progress);
    Changed();
}

void StationBoard::OnMessage(int slot, const std::string& text) {
    m_inner.OnMessage(slot, text);
    std::lock_guard lock(m_lock);
    m_rows.Message(slot, text);
    Changed();
}

Answer StationBoard::Ask(int slot, const std::string& text) {
    {
        std::lock_guard lock(m_lock);
        // The row is marked asking under the lock, then the lock is let go for as long as the
        // question lasts.
        m_rows.Asking(slot, true);
        Changed();
    }
    // The terminal asks without the lock: the page goes on being served.
    const Answer answer = m_inner.Ask(slot, text);
    std::lock_guard lock(m_lock);
    m_rows.Asking(slot, false);
    Changed();
    return answer;
}

void StationBoard::OnQuestion(int slot, const std::string& text, const Answer& answer) {
    // An answer changes no row, so only the inner view hears of it and the version stays the same.
    m_inner.OnQuestion(slot, text, answer);
}

void StationBoard::OnRetry(int slot, const UnitRecord& tryRecord, int nextTry, int ofTries) {
    m_inner.OnRetry(slot, tryRecord, nextTry, ofTries);
    std::lock_guard lock(m_lock);
    m_rows.Retrying(slot, nextTry, ofTries);
    Changed();
}

void StationBoard::OnStationState(int slot, StationState state, const std::string& reason) {
    m_inner.OnStationState(slot, state, reason);
    std::lock_guard lock(m_lock);
    m_rows.Station(slot, state, reason);
    Changed();
}

void StationBoard::OnDone(int slot, const UnitRecord& record, const BenchSummary& sofar) {
    m_inner.OnDone(slot, record, sofar);
    std::lock_guard lock(m_lock);
    // notRecorded adds one for each Done that returns true; it sums over the run since OnStart
    // reset the counts.
    m_counts.notRecorded += m_rows.Done(slot, record) ? 1 : 0;
    Changed();
}

void StationBoard::OnRestartRecorded(int slot, const UnitRecord& record) {
    m_inner.OnRestartRecorded(slot, record);
    std::lock_guard lock(m_lock);
    m_counts.notRecorded += m_rows.RestartRecorded(slot, record) ? 1 : 0;
    Changed();
}

void StationBoard::OnFinishing(int loadsUnderWay) {
    m_inner.OnFinishing(loadsUnderWay);
    // Finishing takes the lock itself, so it is called after the inner view, with no lock held
    // here.
    Finishing();
}

}  // namespace tolvane::fleet
