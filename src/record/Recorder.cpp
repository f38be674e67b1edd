// The Recorder: each unit's record to the station's file, then to the line's database from a thread of its own.
#include "record/Recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "app/LoaderDlg.h"
#include "app/VersionInfo.h"
#include "fleet/LoadRecord.h"
#include "image/ModelCatalogue.h"
#include "platform/ArgvScrub.h"
#include "platform/ThisMachine.h"
#include "record/LineStore.h"

namespace tolvane::record {

namespace {

// The line's database: how long a connect and a statement may take, how long
// the sender waits before it tries again after a failure, how long an idle
// sender keeps its connection (it then looks at the spool again, without
// one), and how many rows go in one transaction.
constexpr int kConnectTimeoutS = 3;
constexpr int kFirstLookTimeoutS = 2;
constexpr int kFinalConnectTimeoutS = 2;  // libpq's least
constexpr int kStatementTimeoutMs = 5000;
constexpr auto kRetryAfter = std::chrono::seconds(5);
constexpr auto kIdleWake = std::chrono::seconds(60);
constexpr std::size_t kRowsPerSend = 200;
// Rows that come while the sender is idle wait this long for others: a
// station's units end at their own times, and a line of many stations sends
// fewer, fuller transactions.
constexpr auto kGatherFor = std::chrono::seconds(2);
// At the run's end the sender has this long for what waits; the next run
// (or the station's service) sends the rest, in order.
constexpr auto kLastSending = std::chrono::seconds(3);

template <typename T>
std::optional<T> Known(bool known, T value) {
    return known ? std::optional<T>(std::move(value)) : std::nullopt;
}

std::optional<std::string> Text(const std::string& text) {
    return Known(!text.empty(), text);
}

std::string BaseName(const std::string& path) {
#ifdef _WIN32
    const std::size_t at = path.find_last_of("/\\\\:");
#else
    const std::size_t at = path.find_last_of('/');
#endif
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

RunInfo ThisRun(const std::string& program, const std::string& operatorName,
                const std::string& stationName) {
    auto named = [](const std::string& given, const char* variable, std::string fallback) {
        if (!given.empty()) {
            return given;
        }
        const char* value = std::getenv(variable);
        return value != nullptr && value[0] != '\0' ? std::string(value) : fallback;
    };
    RunInfo run;
    run.station = named(stationName, "TOLVANE_STATION_NAME", HostName());
    run.operatorName = named(operatorName, "TOLVANE_OPERATOR", LoginName());
    run.programVersion = program + " " + GetVersionInfoString("ProductVersion");
    // The start in UTC, then 64 random bits: unique across the stations of a line.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
    std::random_device random;
    const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char id[64];
    std::snprintf(id, sizeof id, "%s-%016llx", when, static_cast<unsigned long long>(bits));
    run.runId = id;
    return run;
}

RecordRow RecordRowOf(const fleet::UnitRecord& u, const RunInfo& run, std::int64_t rowNumber) {
    RecordRow r;
    r.runId = run.runId;
    r.rowNumber = rowNumber;
    r.startedAt = fleet::UtcText(u.started);
    r.endedAt = fleet::UtcText(u.ended);
    r.station = Text(run.station);
    r.operatorName = Text(run.operatorName);
    r.programVersion = Text(run.programVersion);
    r.port = Text(u.port.name);
    r.device = Text(u.device);
    r.adapter =
        Text(u.adapterChip.empty() || u.adapter.empty() ? u.adapter
                                                        : u.adapter + " (" + u.adapterChip + ")");
    r.adapterSerial = Text(u.adapterSerial);
    if (u.unit.connected) {
        r.unitModel = Text(u.unit.name);
        r.unitIdentity = Known<std::int64_t>(u.unit.identityCode != 0, u.unit.identityCode);
        r.unitFirmware = u.unit.firmware;
        r.unitVersion = u.unit.version;
        r.unitVersionText = u.unit.versionText;
    }
    r.fileName = Text(BaseName(u.file));
    if (u.fileKind >= 0) {
        r.fileKind = u.fileKind == 0 ? "program" : "preset";
        r.fileVersion = static_cast<std::int64_t>(u.fileVersion);
    }
    r.fileSha256 = Text(!u.report.sha256.empty() ? u.report.sha256 : u.fileSha256);
    r.outcome = fleet::OutcomeKey(u.outcome);
    r.exitStatus = u.status;
    r.reason = Text(u.reason);
    r.failedBlock =
        Known<std::int64_t>(!u.Loaded() && u.report.failedBlock >= 0, u.report.failedBlock);
    const bool sent = u.Loaded() || u.report.Touched();
    r.blocksWritten = Known<std::int64_t>(sent, u.report.blocksWritten);
    r.blocksSkipped = Known<std::int64_t>(sent, u.report.blocksSkipped);
    r.seconds = u.wallSeconds;
    r.tries = u.tries;
    return r;
}

bool IsLineTarget(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::string DefaultSpoolPath() {
    const std::string folder = UserDataFolder();
    if (folder.empty()) {
        return {};
    }
#ifdef _WIN32
    return folder + "\\spool.sqlite";
#else
    return folder + "/spool.sqlite";
#endif
}

bool SpoolOf(const std::string& target, const std::string& spool, std::string& path,
             std::string& why) {
    path = spool.empty() ? DefaultSpoolPath() : spool;
    if (path.empty()) {
        why = "no folder for the spool of " + LineStore::Shown(target) +
              " (name one with --record-spool FILE)";
        return false;
    }
    return true;
}

namespace {

// Sends what waits in `spool` to `line` (connected first when it is not and
// rows wait), batch after batch, until nothing waits, the server or the spool
// fails, or `timeUp` says to stop. A server failure drops the connection, so
// the next call connects anew.
Sending SendWaiting(LocalStore& spool, std::unique_ptr<LineStore>& line, const std::string& uri,
                    int connectTimeoutS, const std::function<bool()>& timeUp) {
    Sending done;
    auto fail = [&](std::string why) {
        done.failed = true;
        done.problem = std::move(why);
        return done;
    };
    std::string why;
    std::vector<RecordRow> rows;
    std::vector<LineStore::Refusal> refused;
    while (!timeUp()) {
        rows.clear();
        if (!spool.Unsent(kRowsPerSend, rows, why)) {
            return fail("the spool cannot be read: " + why);
        }
        if (rows.empty()) {
            done.drained = true;
            break;
        }
        if (!line->IsConnected() &&
            !line->Connect(uri, connectTimeoutS, kStatementTimeoutMs, why)) {
            line = std::make_unique<LineStore>();
            return fail(why);
        }
        refused.clear();
        if (!line->Insert(rows, refused, why)) {
            line = std::make_unique<LineStore>();  // connected anew next time
            return fail(why);
        }
        // A refused row is set aside with the database's reason and never
        // holds back the rows behind it; the others are there.
        std::vector<bool> isRefused(rows.size(), false);
        for (const LineStore::Refusal& r : refused) {
            if (r.index < rows.size()) {
                isRefused[r.index] = true;
                if (!spool.SetAside(rows[r.index], r.reason, why)) {
                    return fail("the spool cannot be written: " + why);
                }
                ++done.setAside;
            }
        }
        std::vector<RecordRow> taken;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!isRefused[i]) {
                taken.push_back(std::move(rows[i]));
            }
        }
        if (!taken.empty() && !spool.MarkSent(taken, why)) {
            return fail("the spool cannot be written: " + why);
        }
        done.sent += static_cast<std::int64_t>(taken.size());
        if (rows.size() < kRowsPerSend) {
            // Every row that waited is sent: rows stored since then wake
            // the sender again, so no read is spent to find none.
            done.drained = true;
            break;
        }
    }
    return done;
}

}  // namespace

Sending SendWaitingOnce(const std::string& uri, const std::string& spoolPath, int seconds) {
    LocalStore spool;
    std::string why;
    if (!spool.Open(spoolPath, why)) {
        Sending done;
        done.failed = true;
        done.problem = why;
        return done;
    }
    auto line = std::make_unique<LineStore>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    return SendWaiting(spool, line, uri, kFinalConnectTimeoutS,
                       [deadline] { return std::chrono::steady_clock::now() >= deadline; });
}

namespace {

// The password of a postgresql:// address as it is written in it: after the
// user name in "user:password@", and the value of each "password=" parameter.
std::vector<std::string> PasswordsWritten(const std::string& uri) {
    std::vector<std::string> found;
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string::npos) {
        return found;
    }
    const std::size_t from = scheme + 3;
    const std::size_t at = uri.find('@', from);
    const std::size_t pathOrQuery = uri.find_first_of("/?", from);
    if (at != std::string::npos && (pathOrQuery == std::string::npos || at < pathOrQuery)) {
        const std::size_t colon = uri.find(':', from);
        if (colon != std::string::npos && colon < at && colon + 1 < at) {
            found.push_back(uri.substr(colon + 1, at - colon - 1));
        }
    }
    const std::size_t query = uri.find('?', from);
    for (std::size_t p = query; p != std::string::npos && p < uri.size();) {
        const std::size_t end = std::min(uri.find('&', p + 1), uri.size());
        const std::string param = uri.substr(p + 1, end - p - 1);
        if (param.rfind("password=", 0) == 0 && param.size() > 9) {
            found.push_back(param.substr(9));
        }
        p = end < uri.size() ? end : std::string::npos;
    }
    return found;
}

}  // namespace

void HidePasswordInArguments(const std::string& target, int argc, char** argv) {
    for (const std::string& secret : PasswordsWritten(target)) {
        HideInCommandLine(argc, argv, secret);
    }
}

std::string HidePasswordOfRecord(const std::string& named, int argc, char** argv) {
    if (IsLineTarget(named)) {
        HidePasswordInArguments(named, argc, argv);
    }
    const char* env = std::getenv("TOLVANE_RECORD");
    const std::string target = !named.empty() ? named : env != nullptr ? env : "";
    if (!IsLineTarget(target) || !LineStore::HasPassword(target)) {
        return {};
    }
    return "a password in the record's address is seen by others on this machine; keep it in a "
           "password file (~/.pgpass or PGPASSFILE) instead";
}

Recorder::Recorder() = default;

Recorder::~Recorder() {
    Finish();
}

bool Recorder::Open(const std::string& target, const std::string& spool, const RunInfo& run,
                    std::string& why) {
    m_run = run;
    if (IsLineTarget(target)) {
        // An address libpq cannot read would keep every row waiting forever.
        // Without the library no address can be read: the rows wait in the
        // local file, as this build says when it tries to send them.
        if (std::string problem;
            LineStore::Available() && !LineStore::CheckUri(target, problem)) {
            why = "the line's database cannot be reached by that address: " + problem;
            return false;
        }
        m_lineUri = target;
        if (!SpoolOf(target, spool, m_localPath, why)) {
            return false;
        }
    } else {
        m_localPath = target;
    }
    if (!m_local.Open(m_localPath, why) || !m_local.ClaimRun(m_run.runId, why) ||
        m_local.CloseInterrupted(why) < 0) {
        return false;
    }
    if (!m_lineUri.empty()) {
        // One look before any port opens: a database whose tables are not
        // ours, or newer, takes no row and stops the run. One that does not
        // answer only delays its rows.
        LineStore line;
        std::string problem;
        if (!line.Connect(m_lineUri, kFirstLookTimeoutS, kStatementTimeoutMs, problem)) {
            if (line.Refused()) {
                why = problem;
                return false;
            }
            m_lineProblem = problem;
        }
        m_newRows = true;  // what an earlier run left is sent at once
        m_feeder = std::thread([this] { Feed(); });
    }
    return true;
}

bool Recorder::Begin(fleet::UnitRecord& u, std::string& why) {
    std::lock_guard lock(m_lock);
    u.recordRow = 0;
    if (!m_local.IsOpen()) {
        why = "no record file is open";
        return false;
    }
    RecordRow r = RecordRowOf(u, m_run, m_next);
    if (u.started == std::chrono::system_clock::time_point{}) {
        r.startedAt = fleet::UtcText(std::chrono::system_clock::now());
    }
    r.endedAt.reset();
    r.outcome = kOutcomeUnderWay;
    r.reason.reset();
    r.seconds.reset();
    r.failedBlock.reset();
    if (!m_local.Begin(r, why)) {
        return false;
    }
    u.recordRow = m_next++;
    return true;
}

bool Recorder::Store(const fleet::UnitRecord& u, std::string& why) {
    {
        std::lock_guard lock(m_lock);
        if (!m_local.IsOpen()) {
            why = "no record file is open";
            return false;
        }
        if (u.recordRow != 0) {
            {
                std::lock_guard notes(m_noteLock);
                m_reached.erase(u.recordRow);
            }
            if (!m_local.Complete(RecordRowOf(u, m_run, u.recordRow), why)) {
                return false;
            }
        } else {
            if (!m_local.Append(RecordRowOf(u, m_run, m_next), why)) {
                return false;
            }
            ++m_next;
        }
    }
    {
        std::lock_guard lock(m_feedLock);
        m_newRows = true;
    }
    m_wake.notify_one();
    return true;
}

void Recorder::Reached(std::int64_t recordRow, const LoadReport& sofar) {
    if (recordRow == 0 || sofar.blockUnderWay < 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<LocalStore::Reached> due;
    {
        std::lock_guard lock(m_noteLock);
        m_reached[recordRow] = {recordRow, sofar.blockUnderWay, sofar.blocksWritten,
                                sofar.blocksSkipped};
        if (m_noting || now < m_noteDue) {
            return;
        }
        m_noting = true;
        m_noteDue = now + kNoteEvery;
        for (const auto& [row, reached] : m_reached) {
            due.push_back(reached);
        }
        m_reached.clear();
    }
    bool busy = false;
    {
        // Another unit's row being written: these wait for the next block. A
        // note that cannot be written is let go (a row's own end is what
        // counts; the next note says more).
        std::unique_lock lock(m_lock, std::try_to_lock);
        busy = !lock.owns_lock();
        if (!busy && m_local.IsOpen()) {
            std::string why;
            m_local.NoteReached(m_run.runId, due, why);
        }
    }
    std::lock_guard lock(m_noteLock);
    m_noting = false;
    if (busy) {
        m_noteDue = now;
        for (const LocalStore::Reached& r : due) {
            m_reached.try_emplace(r.rowNumber, r);  // a later note of the row stands
        }
    }
}

bool Recorder::TimeUp() {
    std::lock_guard lock(m_feedLock);
    return m_stop && std::chrono::steady_clock::now() >= m_deadline;
}

void Recorder::Feed() {
    // A connection of its own to the spool: the units' threads keep theirs.
    LocalStore spool;
    std::string why;
    if (!spool.Open(m_localPath, why)) {
        std::lock_guard lock(m_feedLock);
        m_lineProblem = "the spool cannot be read: " + why;
        return;
    }
    auto line = std::make_unique<LineStore>();
    bool retryLater = false;
    bool backlog = true;  // rows may wait beyond what the last sending took
    for (bool last = false; !last;) {
        {
            std::unique_lock lock(m_feedLock);
            if (retryLater) {
                // After a failure the next try waits a while, rows or not: a
                // line's stations must not hammer a server that is away with
                // a try for every row.
                m_wake.wait_for(lock, kRetryAfter, [this] { return m_stop; });
            } else if (!m_stop && !m_newRows &&
                       !m_wake.wait_for(lock, kIdleWake, [this] { return m_stop || m_newRows; })) {
                // Nothing came for a while: the connection goes back to the
                // server (or the pooler) until rows wait again.
                line = std::make_unique<LineStore>();
            } else if (!m_stop && !backlog) {
                m_wake.wait_for(lock, kGatherFor, [this] { return m_stop; });
            }
            m_newRows = false;
            last = m_stop;  // a stop: one last sending, bounded by the deadline
        }
        if (TimeUp()) {
            break;
        }
        const Sending done =
            SendWaiting(spool, line, m_lineUri, last ? kFinalConnectTimeoutS : kConnectTimeoutS,
                        [this] { return TimeUp(); });
        retryLater = done.failed;
        backlog = !done.drained;
        // Counted for whoever shows the station (its page, its metrics): a
        // count of an index, whatever the backlog's size.
        const std::int64_t waiting = spool.CountUnsent(why);
        const std::int64_t setAside = spool.CountSetAside(why);
        std::lock_guard lock(m_feedLock);
        m_lineProblem = done.failed ? done.problem : std::string();
        m_waitingNow = waiting;
        m_setAsideNow = setAside;
    }
}

std::int64_t Recorder::Finish() {
    if (m_finished) {
        return m_waiting;
    }
    m_finished = true;
    if (m_feeder.joinable()) {
        {
            std::lock_guard lock(m_feedLock);
            m_stop = true;
            m_deadline = std::chrono::steady_clock::now() + kLastSending;
        }
        m_wake.notify_one();
        m_feeder.join();
    }
    if (m_lineUri.empty()) {
        return 0;
    }
    std::lock_guard lock(m_lock);
    if (!m_local.IsOpen()) {
        return 0;
    }
    // Counted, never read: a backlog of any size costs the same.
    std::string why;
    m_waiting = m_local.CountUnsent(why);
    m_setAside = m_local.CountSetAside(why);
    std::lock_guard feedLock(m_feedLock);
    m_waitingNow = m_waiting;
    m_setAsideNow = m_setAside;
    if (m_waiting < 0 || m_setAside < 0) {
        m_lineProblem = "the spool cannot be counted: " + why;
    }
    return m_waiting;
}

void Recorder::SetOperator(const std::string& name) {
    std::lock_guard lock(m_lock);
    m_run.operatorName = name;
}

std::string Recorder::LineProblem() const {
    std::lock_guard lock(m_feedLock);
    return m_lineProblem;
}

Recorder::Backlog Recorder::Now() const {
    std::lock_guard lock(m_feedLock);
    Backlog b;
    b.line = !m_lineUri.empty();
    b.waiting = m_waitingNow;
    b.setAside = m_setAsideNow;
    b.problem = m_lineProblem;
    return b;
}

bool WindowRecord::Open(const std::string& program, std::string& why) {
    return Open(program, "", "", why);
}

bool WindowRecord::Open(const std::string& program, const std::string& target,
                        const std::string& spool, std::string& why) {
    return Open(program, target, spool, "", "", why);
}

bool WindowRecord::Open(const std::string& program, const std::string& target,
                        const std::string& spool, const std::string& operatorName,
                        const std::string& stationName, std::string& why) {
    std::string where = target;
    if (where.empty()) {
        const char* named = std::getenv("TOLVANE_RECORD");
        where = named != nullptr ? named : "";
    }
    if (where.empty()) {
        return true;
    }
    m_program = program;
    m_recorder = std::make_unique<Recorder>();
    if (!m_recorder->Open(where, spool, ThisRun(program, operatorName, stationName), why)) {
        m_recorder.reset();
        return false;
    }
    return true;
}

std::function<void(const LoaderDlg&, std::chrono::system_clock::time_point)> WindowRecord::Hook(
    const DialogWindow& wnd) {
    if (!m_recorder) {
        return {};
    }
    return [this, &wnd](const LoaderDlg& dlg, std::chrono::system_clock::time_point started) {
        if (!fleet::WorthRecording(dlg)) {
            return;
        }
        std::string why;
        if (!m_recorder->Store(fleet::RecordOfWindowLoad(dlg, wnd, started), why)) {
            std::fprintf(stderr, "%s: the load's record could not be stored: %s\n",
                         m_program.c_str(), why.c_str());
        }
    };
}

}  // namespace tolvane::record
