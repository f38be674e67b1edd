// The bench session: rows that follow the port list, runs on the engine, and
// each row's words made once for both bench windows.
#include "fleet/BenchSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fleet/TextOut.h"
#include "platform/ComPorts.h"
#include "platform/ReadOnlyFile.h"
#include "platform/StopRequest.h"
#include "platform/ThisMachine.h"
#include "res/Resource.h"

namespace tolvane::fleet {

namespace {

// The reason StartOn hands back while the operator's name is still to be asked; it is the same
// check that keeps the Start button off in Look.
constexpr const char* kOperatorNotAsked = "the operator's name has not been asked yet";

// The port list's "COM n" whose device is there now.
bool Present(const PortDescription& d) {
    // A port counts as present only when it has a device, is not flagged absent, and its text
    // lacks the not-present marker; any one of these failing leaves it out of the rows Rescan
    // makes or keeps.
    return !d.device.empty() && !d.absent &&
           d.text.find("(the device is not present now)") == std::string::npos;
}

}  // namespace

BenchSession::BenchSession(PortMaker makePort, int portsListed)
    : m_makePort(std::move(makePort)), m_portsListed(portsListed) {
    // A stop reaches each unit's thread as a signal: without the handlers
    // that only record it, it would end the process.
    InstallStopHandlers();
}

// The watcher is ended first, so no Rescan runs while the run is being torn down; the flag is set
// under m_watchLock so the watcher's wait predicate sees it, and join waits out a Rescan already
// under way.
BenchSession::~BenchSession() {
    if (m_watcher.joinable()) {
        {
            std::lock_guard lock(m_watchLock);
            m_watchEnd = true;
        }
        m_watchWake.notify_all();
        m_watcher.join();
    }
    // Stop makes the engine end its loads soon; Wait then joins the runner thread, which must be
    // joined before the std::thread member is destroyed.
    if (Running()) {
        Stop();
    }
    Wait();
}

void BenchSession::WatchPorts(int everyMs) {
    // A second call while the watcher thread exists does nothing; the first call's interval stays.
    if (m_watcher.joinable()) {
        return;
    }
    m_watcher = std::thread([this, everyMs] {
        std::unique_lock lock(m_watchLock);
        while (!m_watchEnd) {
            // The flag is cleared before the scan, so a RescanSoon that arrives during the scan
            // sets it again and the predicate then skips the wait: the look it asked for is never
            // lost.
            m_watchNow = false;
            // The lock is let go for the scan, so RescanSoon and the destructor never wait the
            // scan's milliseconds for m_watchLock.
            lock.unlock();
            Rescan();
            lock.lock();
            // Wakes on the interval, on RescanSoon, or on the destructor's end flag, whichever
            // comes first.
            m_watchWake.wait_for(lock, std::chrono::milliseconds(everyMs),
                                 [this] { return m_watchEnd || m_watchNow; });
        }
    });
}

void BenchSession::RescanSoon() {
    {
        std::lock_guard lock(m_watchLock);
        m_watchNow = true;
    }
    m_watchWake.notify_all();
}

void BenchSession::Name(const std::vector<PortChoice>& ports) {
    std::lock_guard lock(m_lock);
    for (const PortChoice& p : ports) {
        // Whatever RowFor hands back is marked named, chosen and present regardless of the port
        // list; the named flag is what keeps this row when Rescan later finds the port gone.
        BenchRows::RowState* it = &m_rows.RowFor(p, m_chooseListed);
        it->row.named = true;
        it->row.chosen = true;
        it->row.present = true;
        it->row.device = DeviceOf(p);
        // Touch marks the row so the next Look draws it anew.
        BenchRows::Touch(*it);
    }
}

void BenchSession::Rescan() {
    // The look at the system is made without the lock: a unit's thread never
    // waits for it.
    const std::vector<PortDescription> described = DescribeComPorts(m_portsListed);
    // Each present port is paired with its adapter by index, and devices and advice below share
    // the same index i.
    std::vector<std::pair<PortChoice, AdapterInfo>> present;
    std::vector<std::string> devices;
    for (const PortDescription& d : described) {
        if (!Present(d)) {
            continue;
        }
        PortChoice p;
        // The "n" of "COM n" is one-based and portSel zero-based: COM3 gives portSel 2 and the
        // name "COM3".
        p.portSel = d.n - 1;
        p.name = "COM" + std::to_string(d.n);
        present.emplace_back(p, AdapterOf(p, d.device, described));
        devices.push_back(d.device);
    }
    // The advice is also gathered before the lock is taken, so the locked part below only compares
    // and copies.
    std::vector<std::string> advice;
    for (const std::string& device : devices) {
        advice.push_back(AdapterAdvice(device));
    }

    std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < present.size(); ++i) {
        const auto& [p, adapter] = present[i];
        BenchRows::RowState* it = &m_rows.RowFor(p, m_chooseListed);
        BenchRow& row = it->row;
        // The shown adapter text joins name and serial with one blank: name "X" and serial "12"
        // give "X 12"; an empty name gives just "12"; an empty serial leaves the name alone.
        std::string name = adapter.name;
        if (!adapter.serial.empty()) {
            name += name.empty() ? "" : " ";
            name += adapter.serial;
        }
        // The row is touched only when something it shows changed, so a periodic rescan of an
        // unchanged bench redraws no row in Look.
        if (!row.present || row.device != devices[i] || row.adapter != name ||
            row.advice != advice[i]) {
            row.present = true;
            row.device = devices[i];
            row.adapter = name;
            row.advice = advice[i];
            BenchRows::Touch(*it);
        }
    }
    // Ports that went: gone from the rows unless named or taking part in a run.
    std::vector<BenchRows::RowState>& rows = m_rows.All();
    // Erase hands back the iterator after the removed row, so the loop goes on from there without
    // skipping one.
    for (auto it = rows.begin(); it != rows.end();) {
        const bool listed = std::any_of(present.begin(), present.end(), [&](const auto& q) {
            return q.first.name == it->row.port.name;
        });
        if (listed || it->row.named) {
            ++it;
            continue;
        }
        // A row taking part in a run is kept and only shown as not present; it is erased on a
        // later rescan once it no longer takes part.
        if (it->row.taking) {
            if (it->row.present) {
                it->row.present = false;
                BenchRows::Touch(*it);
            }
            ++it;
            continue;
        }
        it = m_rows.Erase(it);
    }
}

// Read by RowFor in Name and Rescan, so it decides the first chosen state only of rows made after
// the call.
void BenchSession::ChooseListed(bool chosen) {
    std::lock_guard lock(m_lock);
    m_chooseListed = chosen;
}

void BenchSession::Choose(int rowId, bool chosen) {
    std::lock_guard lock(m_lock);
    for (BenchRows::RowState& r : m_rows.All()) {
        // Only a real change touches the row; an unknown rowId changes nothing.
        if (r.row.id == rowId && r.row.chosen != chosen) {
            r.row.chosen = chosen;
            BenchRows::Touch(r);
        }
    }
}

bool BenchSession::Running() const {
    std::lock_guard lock(m_lock);
    return m_counts.running;
}

void BenchSession::KeepRecord(bool kept, const std::string& named) {
    // The environment is used only when the command line named no one: named "" with
    // TOLVANE_OPERATOR set to " x " gives the name "x".
    const char* fromEnvironment = std::getenv("TOLVANE_OPERATOR");
    const std::string name =
        Trimmed(!named.empty() || fromEnvironment == nullptr ? named : fromEnvironment);
    std::lock_guard lock(m_lock);
    m_recordKept = kept;
    // Without a record no operator is kept and nothing is asked; with one, an empty name leaves
    // the question waiting, which blocks StartOn until AnswerOperator.
    m_operator = kept ? name : std::string();
    m_askOperator = kept && m_operator.empty();
}

bool BenchSession::OperatorQuestionWaits() const {
    std::lock_guard lock(m_lock);
    return m_askOperator;
}

std::string BenchSession::AnswerOperator(const std::string& answer) {
    // An answer of only blanks trims to empty and so falls back to the login name.
    std::string name = Trimmed(answer);
    if (name.empty()) {
        name = LoginName();
    }
    std::lock_guard lock(m_lock);
    m_askOperator = false;
    m_operator = name;
    return name;
}

std::string BenchSession::OperatorName() const {
    std::lock_guard lock(m_lock);
    // No record gives an empty name; a record without a name gives the login name; otherwise the
    // kept name.
    return !m_recordKept ? std::string() : m_operator.empty() ? LoginName() : m_operator;
}

bool BenchSession::Start(const BenchSettings& settings, RecordSink* record, std::string& why) {
    std::vector<PortChoice> ports;
    {
        // Only the chosen ports are copied under the lock; StartOn takes the lock itself (through
        // Running and OperatorQuestionWaits), so it is called after this block ends.
        std::lock_guard lock(m_lock);
        for (const BenchRows::RowState& r : m_rows.All()) {
            if (r.row.chosen) {
                ports.push_back(r.row.port);
            }
        }
    }
    return StartOn(ports, settings, record, why);
}

bool BenchSession::RetryFailed(const BenchSettings& settings, RecordSink* record,
                               std::string& why) {
    std::vector<PortChoice> ports;
    {
        std::lock_guard lock(m_lock);
        // The ports whose unit failed in the summary of the last run that ended; empty before any
        // run ended.
        ports = m_last.failedPorts;
    }
    if (ports.empty()) {
        why = "no unit failed in the last run";
        return false;
    }
    return StartOn(ports, settings, record, why);
}

bool BenchSession::StartOn(const std::vector<PortChoice>& ports, const BenchSettings& settings,
                           RecordSink* record, std::string& why) {
    // The checks run in this order, so with a run under way the reason is always the run, whatever
    // else is missing.
    if (Running()) {
        why = "a run is under way";
        return false;
    }
    if (OperatorQuestionWaits()) {
        why = kOperatorNotAsked;
        return false;
    }
    if (ports.empty()) {
        why = "no port is chosen";
        return false;
    }
    if (settings.file.empty()) {
        why = "no image is chosen";
        return false;
    }
    // A run that ended leaves its thread joinable; it is joined here before the member is assigned
    // a new thread.
    if (m_runner.joinable()) {
        m_runner.join();
    }
    // A stop request left from the last run is cleared, or the new run would end at once.
    ClearStopRequest();
    SetFinishOnFirstInterrupt(false);

    const BenchPolicy policy = PolicyOf(settings, record);

    {
        std::lock_guard lock(m_lock);
        m_question.reset();
        m_answer.reset();
        // Every count is reset except notRecorded, which carries across runs, and running is set
        // before the lock is let go so a second Start fails.
        const int notRecorded = m_counts.notRecorded;
        m_counts = BenchCounts();
        m_counts.notRecorded = notRecorded;
        m_counts.running = true;
        m_startedAt = Clock::now();
        m_ended = false;
        m_rows.Begin(ports, m_startedAt);
    }
    // ports and policy are captured by value, so the caller's vector and settings may go once
    // StartOn returns.
    m_runner = std::thread([this, ports, policy] {
        // The file is read once, here rather than on the window's thread;
        // every unit checks and sends these bytes. When it cannot be read,
        // each unit finds that out (and says so) on its own.
        m_image = ImageSnapshot();
        {
            ReadOnlyFile file;
            std::string problem;
            ReadImageSnapshot(file, policy.file, m_image, problem);
        }
        // The session is the engine's observer: the On* methods and Ask below are called during
        // RunBench, and each takes m_lock only briefly.
        const BenchSummary s = RunBench(ports, policy, m_image, *this, m_makePort);
        std::lock_guard lock(m_lock);
        // The summary, the final counts and m_ended are set under one lock, so Look sees either
        // the run still going or all of its end at once.
        m_last = s;
        m_counts.running = false;
        m_counts.finishing = false;
        m_counts.stopping = false;
        m_counts.status = s.status;
        m_counts.failedPorts = static_cast<int>(s.failedPorts.size());
        m_counts.elapsedS = s.seconds;
        m_ended = true;
        m_rows.End();
    });
    return true;
}

void BenchSession::Finish() {
    {
        std::lock_guard lock(m_lock);
        // With no run under way Finish does nothing; the finishing flag is set before the request
        // so the Finish button is off by the next Look.
        if (!m_counts.running) {
            return;
        }
        m_counts.finishing = true;
    }
    RequestFinish();
}

void BenchSession::Stop() {
    if (!Running()) {
        return;
    }
    // The stop is requested before the waiting question is let go: the unit
    // whose question it was then ends as stopped, never as declined.
    RequestOperatorStop();
    WakeWaitsForStop();
    std::lock_guard lock(m_lock);
    m_counts.stopping = true;
    // A question still waiting is answered false, which wakes the unit blocked in Ask.
    if (m_question) {
        m_answer = false;
        m_answered.notify_all();
    }
}

void BenchSession::Wait() {
    if (m_runner.joinable()) {
        m_runner.join();
    }
}

void BenchSession::AnswerQuestion(int questionId, bool ok) {
    std::lock_guard lock(m_lock);
    // The id check drops an answer to a question that is no longer waiting: ids only rise, so an
    // old id never matches.
    if (m_question && m_question->id == questionId) {
        m_answer = ok;
        m_answered.notify_all();
    }
}

BenchView BenchSession::Look() {
    BenchView v;
    std::lock_guard lock(m_lock);
    const auto now = Clock::now();
    // While a run goes the elapsed time is measured from its start; after the end it keeps the
    // summary's seconds.
    if (m_counts.running) {
        m_counts.elapsedS = std::chrono::duration<double>(now - m_startedAt).count();
    }
    m_rows.Look(now, v.rows, v.changed, m_counts);
    v.rowsChanged = m_rows.TakeRowsChanged();
    v.counts = m_counts;
    v.countsText = CountsText(m_counts);
    // Start and Retry failed need no run under way and no operator question waiting; Retry failed
    // also needs failed ports from the last run.
    const bool idle = !m_counts.running && !m_askOperator;
    v.buttons.start = idle;
    v.buttons.retry = idle && !m_last.failedPorts.empty();
    v.buttons.finish = m_counts.running && !m_counts.finishing && !m_counts.stopping;
    v.buttons.stop = m_counts.running && !m_counts.stopping;
    // A question is shown only until it has an answer.
    if (m_question && !m_answer) {
        v.question = m_question;
    }
    v.ended = m_ended;
    // Cleared on every look, so a run's end is reported by one Look only.
    m_ended = false;
    return v;
}

BenchSummary BenchSession::LastSummary() const {
    std::lock_guard lock(m_lock);
    return m_last;
}

void BenchSession::OnStart(const std::vector<UnitRecord>& slots) {
    std::lock_guard lock(m_lock);
    m_rows.Started(slots);
}

void BenchSession::OnStatus(int slot, int fieldId, const std::string& text) {
    std::lock_guard lock(m_lock);
    m_rows.Status(slot, fieldId, text);
}

void BenchSession::OnHint(int slot, int /*fieldId*/, const std::string& text) {
    std::lock_guard lock(m_lock);
    m_rows.Hint(slot, text);
}

void BenchSession::OnProgress(int slot, const Progress& progress) {
    std::lock_guard lock(m_lock);
    m_rows.Progressed(slot, progress);
}

void BenchSession::OnMessage(int slot, const std::string& text) {
    std::lock_guard lock(m_lock);
    m_rows.Message(slot, text);
}

Answer BenchSession::Ask(int slot, const std::string& text) {
    std::unique_lock lock(m_lock);
    // Once a stop is under way no question is put: the unit gets a decline whose source is "none".
    if (m_counts.stopping) {
        return {false, "none"};
    }
    const BenchRows::RowState* r = m_rows.RowOfSlot(slot);
    BenchQuestion q;
    q.id = m_nextQuestionId++;
    q.rowId = r != nullptr ? r->row.id : 0;
    q.port = r != nullptr ? r->row.port.name : std::string();
    q.text = text;
    m_question = q;
    m_answer.reset();
    m_rows.Asking(slot, true);
    // The unit's thread blocks here, with m_lock let go while it waits, until AnswerQuestion or
    // Stop sets an answer.
    m_answered.wait(lock, [this] { return m_answer.has_value(); });
    const bool ok = *m_answer;
    m_question.reset();
    m_answer.reset();
    m_rows.Asking(slot, false);
    // An answer that came with a stop under way is reported with the source "none", otherwise
    // "window".
    return {ok, m_counts.stopping ? "none" : "window"};
}

void BenchSession::OnRetry(int slot, const UnitRecord& /*tryRecord*/, int nextTry, int ofTries) {
    std::lock_guard lock(m_lock);
    m_rows.Retrying(slot, nextTry, ofTries);
}

void BenchSession::OnStationState(int slot, StationState state, const std::string& reason) {
    std::lock_guard lock(m_lock);
    m_rows.Station(slot, state, reason);
}

void BenchSession::OnDone(int slot, const UnitRecord& record, const BenchSummary& /*sofar*/) {
    std::lock_guard lock(m_lock);
    // Counted only when the rows report that the unit's record was not stored.
    m_counts.notRecorded += m_rows.Done(slot, record) ? 1 : 0;
}

void BenchSession::OnRestartRecorded(int slot, const UnitRecord& record) {
    std::lock_guard lock(m_lock);
    m_counts.notRecorded += m_rows.RestartRecorded(slot, record) ? 1 : 0;
}

void BenchSession::OnFinishing(int /*loadsUnderWay*/) {
    std::lock_guard lock(m_lock);
    m_counts.finishing = true;
}

}  // namespace tolvane::fleet
