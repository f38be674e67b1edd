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

constexpr const char* kWaitingForUnit = "waiting for a unit";
constexpr const char* kPortNotOpened = "port not open; retrying";
constexpr const char* kTakeUnitOff = "done: take the unit off";
constexpr const char* kStationStopped = "stopped";
constexpr const char* kQuestionWaits = "waiting for an answer";
constexpr const char* kStarting = "starting";
constexpr const char* kOperatorNotAsked = "the operator's name has not been asked yet";

// The port list's "COM n" whose device is there now.
bool Present(const PortDescription& d) {
    return !d.device.empty() && !d.absent &&
           d.text.find("(the device is not present now)") == std::string::npos;
}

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

// The time units per hour are measured over, in the largest unit that says it.
std::string OverText(double seconds) {
    const long s = std::max(0L, std::lround(seconds));
    if (s < 60) {
        return Format(res::kBenchOverSeconds, static_cast<int>(s));
    }
    if (s < 3600) {
        return Format(res::kBenchOverMinutes, static_cast<int>(s / 60));
    }
    return Format(res::kBenchOverHours, static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
}

}  // namespace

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
    t.cells[res::kColPort] = r.present ? port : Format(res::kBenchPortGone, port.c_str());
    t.cells[res::kColUnit] = r.unit;
    t.cells[res::kColState] = r.hint.empty() ? r.state
                              : r.state.empty()
                                  ? r.hint
                                  : Format(res::kBenchStateHint, r.state.c_str(), r.hint.c_str());
    t.cells[res::kColProgress] = r.percent >= 0 ? Format(res::kBenchPercent, r.percent) : "";
    t.cells[res::kColResult] = r.result;
    t.cells[res::kColTime] = r.taking || !r.result.empty() ? ClockText(r.seconds) : "";

    std::string device = r.device;
    if (!r.advice.empty()) {
        device += (device.empty() ? "" : "\n") + r.advice;
    }
    t.tips[res::kColPort] = device;
    t.tips[res::kColState] = r.hint;
    t.tips[res::kColResult] = r.notRecorded ? r.recordProblem : std::string();
    return t;
}

std::string CountsText(const BenchCounts& c) {
    std::string text = Format(res::kBenchCountsText, c.loaded, c.current, c.failed);
    if (c.unitsPerHour > 0) {
        text += Format(res::kBenchRateText, static_cast<int>(std::lround(c.unitsPerHour)),
                       OverText(c.rateOverS).c_str());
    }
    const long s = static_cast<long>(c.elapsedS);
    text += Format(res::kBenchElapsedText, static_cast<int>(s / 3600),
                   static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    if (c.running && (c.stopping || c.finishing)) {
        text += res::kBenchCountsGap;
        text += c.stopping ? res::kBenchStopping : res::kBenchFinishing;
    }
    return text;
}

std::string RowResultText(const UnitRecord& u) {
    std::string text;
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
    if (u.recorded.has_value() && !*u.recorded) {
        text += "; not recorded";
    }
    return text;
}

RowTone RowToneOf(const UnitRecord& u) {
    if (u.recorded.has_value() && !*u.recorded) {
        return RowTone::Bad;
    }
    return u.Loaded()                         ? RowTone::Good
           : u.Current()                      ? RowTone::Current
           : u.outcome == Outcome::Identified ? RowTone::Plain
                                              : RowTone::Bad;
}

BenchSession::BenchSession(PortMaker makePort, int portsListed)
    : m_makePort(std::move(makePort)), m_portsListed(portsListed) {
    // A stop reaches each unit's thread as a signal: without the handlers
    // that only record it, it would end the process.
    InstallStopHandlers();
}

BenchSession::~BenchSession() {
    if (m_watcher.joinable()) {
        {
            std::lock_guard lock(m_watchLock);
            m_watchEnd = true;
        }
        m_watchWake.notify_all();
        m_watcher.join();
    }
    if (Running()) {
        Stop();
    }
    Wait();
}

void BenchSession::WatchPorts(int everyMs) {
    if (m_watcher.joinable()) {
        return;
    }
    m_watcher = std::thread([this, everyMs] {
        std::unique_lock lock(m_watchLock);
        while (!m_watchEnd) {
            m_watchNow = false;
            lock.unlock();
            Rescan();
            lock.lock();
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

BenchSession::RowState& BenchSession::RowFor(const PortChoice& port) {
    const auto it = std::find_if(m_rows.begin(), m_rows.end(),
                                 [&](const RowState& r) { return r.row.port.name == port.name; });
    if (it != m_rows.end()) {
        return *it;
    }
    RowState r;
    r.row.id = m_nextRowId++;
    r.row.port = port;
    r.row.chosen = m_chooseListed;
    m_rows.push_back(std::move(r));
    m_rowsChanged = true;
    return m_rows.back();
}

void BenchSession::Name(const std::vector<PortChoice>& ports) {
    std::lock_guard lock(m_lock);
    for (const PortChoice& p : ports) {
        RowState* it = &RowFor(p);
        it->row.named = true;
        it->row.chosen = true;
        it->row.present = true;
        it->row.device = DeviceOf(p);
        Touch(*it);
    }
}

void BenchSession::Rescan() {
    // The look at the system is made without the lock: a unit's thread never
    // waits for it.
    const std::vector<PortDescription> described = DescribeComPorts(m_portsListed);
    std::vector<std::pair<PortChoice, AdapterInfo>> present;
    std::vector<std::string> devices;
    for (const PortDescription& d : described) {
        if (!Present(d)) {
            continue;
        }
        PortChoice p;
        p.portSel = d.n - 1;
        p.name = "COM" + std::to_string(d.n);
        present.emplace_back(p, AdapterOf(p, d.device, described));
        devices.push_back(d.device);
    }
    std::vector<std::string> advice;
    for (const std::string& device : devices) {
        advice.push_back(AdapterAdvice(device));
    }

    std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < present.size(); ++i) {
        const auto& [p, adapter] = present[i];
        RowState* it = &RowFor(p);
        BenchRow& row = it->row;
        std::string name = adapter.name;
        if (!adapter.serial.empty()) {
            name += name.empty() ? "" : " ";
            name += adapter.serial;
        }
        if (!row.present || row.device != devices[i] || row.adapter != name ||
            row.advice != advice[i]) {
            row.present = true;
            row.device = devices[i];
            row.adapter = name;
            row.advice = advice[i];
            Touch(*it);
        }
    }
    // Ports that went: gone from the rows unless named or taking part in a run.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        const bool listed = std::any_of(present.begin(), present.end(), [&](const auto& q) {
            return q.first.name == it->row.port.name;
        });
        if (listed || it->row.named) {
            ++it;
            continue;
        }
        if (it->row.taking) {
            if (it->row.present) {
                it->row.present = false;
                Touch(*it);
            }
            ++it;
            continue;
        }
        it = m_rows.erase(it);
        m_rowsChanged = true;
    }
}

void BenchSession::ChooseListed(bool chosen) {
    std::lock_guard lock(m_lock);
    m_chooseListed = chosen;
}

void BenchSession::Choose(int rowId, bool chosen) {
    std::lock_guard lock(m_lock);
    for (RowState& r : m_rows) {
        if (r.row.id == rowId && r.row.chosen != chosen) {
            r.row.chosen = chosen;
            Touch(r);
        }
    }
}

bool BenchSession::Running() const {
    std::lock_guard lock(m_lock);
    return m_counts.running;
}

void BenchSession::KeepRecord(bool kept, const std::string& named) {
    const char* fromEnvironment = std::getenv("TOLVANE_OPERATOR");
    const std::string name =
        Trimmed(!named.empty() || fromEnvironment == nullptr ? named : fromEnvironment);
    std::lock_guard lock(m_lock);
    m_recordKept = kept;
    m_operator = kept ? name : std::string();
    m_askOperator = kept && m_operator.empty();
}

bool BenchSession::OperatorQuestionWaits() const {
    std::lock_guard lock(m_lock);
    return m_askOperator;
}

std::string BenchSession::AnswerOperator(const std::string& answer) {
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
    return !m_recordKept ? std::string() : m_operator.empty() ? LoginName() : m_operator;
}

bool BenchSession::Start(const BenchSettings& settings, RecordSink* record, std::string& why) {
    std::vector<PortChoice> ports;
    {
        std::lock_guard lock(m_lock);
        for (const RowState& r : m_rows) {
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
    if (m_runner.joinable()) {
        m_runner.join();
    }
    ClearStopRequest();
    SetFinishOnFirstInterrupt(false);

    const BenchPolicy policy = PolicyOf(settings, record);

    {
        std::lock_guard lock(m_lock);
        m_slotRow.clear();
        m_question.reset();
        m_answer.reset();
        const int notRecorded = m_counts.notRecorded;
        m_counts = BenchCounts();
        m_counts.notRecorded = notRecorded;
        m_counts.running = true;
        m_startedAt = Clock::now();
        m_ended = false;
        for (RowState& r : m_rows) {
            const bool taking = std::any_of(ports.begin(), ports.end(), [&](const PortChoice& p) {
                return p.name == r.row.port.name;
            });
            r.row.taking = taking;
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
                r.row.notRecorded = false;
                r.row.recordProblem.clear();
                r.row.loaded = r.row.current = r.row.failed = 0;
                r.countedFrom = m_startedAt;
                r.lastEnded.reset();
                r.startedAt = m_startedAt;
                r.shownSecond = 0;
            }
            Touch(r);
        }
    }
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
        const BenchSummary s = RunBench(ports, policy, m_image, *this, m_makePort);
        std::lock_guard lock(m_lock);
        m_last = s;
        m_counts.running = false;
        m_counts.finishing = false;
        m_counts.stopping = false;
        m_counts.status = s.status;
        m_counts.failedPorts = static_cast<int>(s.failedPorts.size());
        m_counts.elapsedS = s.seconds;
        m_ended = true;
        for (RowState& r : m_rows) {
            if (r.row.taking) {
                r.row.taking = false;
                if (r.row.tone == RowTone::Busy) {
                    r.row.tone = RowTone::Plain;
                    r.row.percent = -1;
                }
                Touch(r);
            }
        }
    });
    return true;
}

void BenchSession::Finish() {
    {
        std::lock_guard lock(m_lock);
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
    if (m_question && m_question->id == questionId) {
        m_answer = ok;
        m_answered.notify_all();
    }
}

BenchView BenchSession::Look() {
    BenchView v;
    std::lock_guard lock(m_lock);
    const auto now = Clock::now();
    if (m_counts.running) {
        m_counts.elapsedS = std::chrono::duration<double>(now - m_startedAt).count();
    }
    // The counts the rows show, and units per hour over their time.
    m_counts.loaded = m_counts.current = m_counts.failed = 0;
    std::optional<Clock::time_point> first;
    std::optional<Clock::time_point> last;
    for (const RowState& r : m_rows) {
        m_counts.loaded += r.row.loaded;
        m_counts.current += r.row.current;
        m_counts.failed += r.row.failed;
        if (r.lastEnded) {
            first = first ? std::min(*first, r.countedFrom) : r.countedFrom;
            last = last ? std::max(*last, *r.lastEnded) : *r.lastEnded;
        }
    }
    const int ended = m_counts.loaded + m_counts.current + m_counts.failed;
    m_counts.rateOverS = first ? std::chrono::duration<double>(*last - *first).count() : 0;
    m_counts.unitsPerHour = ended >= kRateAfterUnits && m_counts.rateOverS > 0
                                ? ended * 3600.0 / m_counts.rateOverS
                                : 0;
    v.rows.reserve(m_rows.size());
    for (RowState& r : m_rows) {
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
        if (r.dirty) {
            v.changed.push_back(static_cast<int>(v.rows.size()));
            r.dirty = false;
            r.row.texts = RowTextsOf(r.row);
        }
        v.rows.push_back(r.row);
    }
    v.rowsChanged = m_rowsChanged;
    m_rowsChanged = false;
    v.counts = m_counts;
    v.countsText = CountsText(m_counts);
    const bool idle = !m_counts.running && !m_askOperator;
    v.buttons.start = idle;
    v.buttons.retry = idle && !m_last.failedPorts.empty();
    v.buttons.finish = m_counts.running && !m_counts.finishing && !m_counts.stopping;
    v.buttons.stop = m_counts.running && !m_counts.stopping;
    if (m_question && !m_answer) {
        v.question = m_question;
    }
    v.ended = m_ended;
    m_ended = false;
    return v;
}

BenchSummary BenchSession::LastSummary() const {
    std::lock_guard lock(m_lock);
    return m_last;
}

BenchSession::RowState* BenchSession::RowOfSlot(int slot) {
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

void BenchSession::ComposeUnit(RowState& r) {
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

void BenchSession::OnStart(const std::vector<UnitRecord>& slots) {
    std::lock_guard lock(m_lock);
    for (const UnitRecord& u : slots) {
        for (RowState& r : m_rows) {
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

void BenchSession::OnStatus(int slot, int fieldId, const std::string& text) {
    std::lock_guard lock(m_lock);
    RowState* r = RowOfSlot(slot);
    if (r == nullptr) {
        return;
    }
    const std::string t = Trimmed(text);
    switch (fieldId) {
        case res::IDC_UNIT:
            r->name = t;
            break;
        case res::IDC_FIRMWARE:
            r->firmware = t;
            break;
        case res::IDC_VERSION:
            r->version = t;
            break;
        case res::IDC_MAIN_STATUS:
        case res::IDC_STATUS:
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

void BenchSession::OnHint(int slot, int /*fieldId*/, const std::string& text) {
    std::lock_guard lock(m_lock);
    if (RowState* r = RowOfSlot(slot)) {
        r->row.hint = text;
        Touch(*r);
    }
}

void BenchSession::OnProgress(int slot, const Progress& progress) {
    std::lock_guard lock(m_lock);
    if (RowState* r = RowOfSlot(slot)) {
        if (!progress.text.empty()) {
            r->row.state = Trimmed(progress.text);
        }
        r->row.percent = progress.percent;
        Touch(*r);
    }
}

void BenchSession::OnMessage(int slot, const std::string& text) {
    std::lock_guard lock(m_lock);
    if (RowState* r = RowOfSlot(slot)) {
        r->row.state = Trimmed(text);
        Touch(*r);
    }
}

Answer BenchSession::Ask(int slot, const std::string& text) {
    std::unique_lock lock(m_lock);
    if (m_counts.stopping) {
        return {false, "none"};
    }
    RowState* r = RowOfSlot(slot);
    BenchQuestion q;
    q.id = m_nextQuestionId++;
    q.rowId = r != nullptr ? r->row.id : 0;
    q.port = r != nullptr ? r->row.port.name : std::string();
    q.text = text;
    m_question = q;
    m_answer.reset();
    std::string before;
    if (r != nullptr) {
        before = r->row.state;
        r->row.asking = true;
        r->row.state = kQuestionWaits;
        Touch(*r);
    }
    m_answered.wait(lock, [this] { return m_answer.has_value(); });
    const bool ok = *m_answer;
    m_question.reset();
    m_answer.reset();
    if (RowState* again = RowOfSlot(slot)) {
        again->row.asking = false;
        again->row.state = before;
        Touch(*again);
    }
    return {ok, m_counts.stopping ? "none" : "window"};
}

void BenchSession::OnRetry(int slot, const UnitRecord& /*tryRecord*/, int nextTry, int ofTries) {
    std::lock_guard lock(m_lock);
    if (RowState* r = RowOfSlot(slot)) {
        r->row.state = "try " + std::to_string(nextTry) + " of " + std::to_string(ofTries);
        r->row.percent = -1;
        Touch(*r);
    }
}

void BenchSession::OnStationState(int slot, StationState state, const std::string& reason) {
    std::lock_guard lock(m_lock);
    RowState* r = RowOfSlot(slot);
    if (r == nullptr) {
        return;
    }
    switch (state) {
        case StationState::Waiting:
            r->row.state = kWaitingForUnit;
            r->row.percent = -1;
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
            break;
        case StationState::TakeOff:
            r->row.state = reason.empty() ? kTakeUnitOff : reason;
            r->row.percent = -1;
            break;
        case StationState::Stopped:
            r->row.state = kStationStopped;
            r->row.percent = -1;
            break;
    }
    Touch(*r);
}

void BenchSession::OnDone(int slot, const UnitRecord& record, const BenchSummary& /*sofar*/) {
    std::lock_guard lock(m_lock);
    const bool notRecorded = record.recorded.has_value() && !*record.recorded;
    m_counts.notRecorded += notRecorded ? 1 : 0;
    RowState* r = RowOfSlot(slot);
    if (r == nullptr) {
        return;
    }
    BenchRow& row = r->row;
    (record.Loaded()    ? row.loaded
     : record.Current() ? row.current
                        : row.failed) += record.outcome == Outcome::Identified ? 0 : 1;
    r->lastEnded = Clock::now();
    row.result = RowResultText(record);
    row.tone = RowToneOf(record);
    row.seconds = record.wallSeconds;
    row.percent = record.Loaded() ? 100 : -1;
    row.notRecorded = notRecorded;
    row.recordProblem = record.recordProblem;
    if (!record.mainStatus.empty()) {
        row.state = Trimmed(record.mainStatus);
    }
    if (record.unit.connected) {
        r->name = record.unit.name;
        ComposeUnit(*r);
    }
    Touch(*r);
}

void BenchSession::OnRestartRecorded(int slot, const UnitRecord& record) {
    if (!record.recorded.has_value() || *record.recorded) {
        return;
    }
    std::lock_guard lock(m_lock);
    m_counts.notRecorded += 1;
    if (RowState* r = RowOfSlot(slot)) {
        r->row.notRecorded = true;
        r->row.recordProblem = record.recordProblem;
        r->row.result = RowResultText(record);
        r->row.tone = RowToneOf(record);
        Touch(*r);
    }
}

void BenchSession::OnFinishing(int /*loadsUnderWay*/) {
    std::lock_guard lock(m_lock);
    m_counts.finishing = true;
}

}  // namespace tolvane::fleet
