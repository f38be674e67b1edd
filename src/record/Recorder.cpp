#include "record/Recorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "app/LoaderDlg.h"
#include "app/VersionInfo.h"
#include "fleet/LoadRecord.h"
#include "image/ModelCatalogue.h"
#include "platform/ThisMachine.h"
#include "record/LineStore.h"

namespace tolvane::record {

namespace {

// The line's database: how long a connect and a statement may take, how long
// the sender waits before it tries again after a failure, and how many rows
// go in one transaction.
constexpr int kConnectTimeoutS = 3;
constexpr int kFirstLookTimeoutS = 2;
constexpr int kStatementTimeoutMs = 5000;
constexpr auto kRetryAfter = std::chrono::seconds(5);
constexpr std::size_t kRowsPerSend = 200;
constexpr std::size_t kMostCounted = 1000000;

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

RunInfo ThisRun(const std::string& program) {
    RunInfo run;
    run.station = HostName();
    run.operatorName = LoginName();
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

RecordRow RowOf(const fleet::UnitRecord& u, const RunInfo& run, std::int64_t rowNumber) {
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

Recorder::Recorder() = default;

Recorder::~Recorder() {
    Finish();
}

bool Recorder::Open(const std::string& target, const std::string& spool, const RunInfo& run,
                    std::string& why) {
    m_run = run;
    if (IsLineTarget(target)) {
        m_lineUri = target;
        m_localPath = spool.empty() ? DefaultSpoolPath() : spool;
        if (m_localPath.empty()) {
            why = "no folder for the spool of " + target + " (name one with --record-spool FILE)";
            return false;
        }
    } else {
        m_localPath = target;
    }
    if (!m_local.Open(m_localPath, why)) {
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
        m_feeder = std::thread([this] { Feed(); });
    }
    return true;
}

bool Recorder::Store(const fleet::UnitRecord& u, std::string& why) {
    {
        std::lock_guard lock(m_lock);
        if (!m_local.IsOpen()) {
            why = "no record file is open";
            return false;
        }
        if (!m_local.Append(RowOf(u, m_run, m_next), why)) {
            return false;
        }
        ++m_next;
    }
    {
        std::lock_guard lock(m_feedLock);
        m_newRows = true;
    }
    m_wake.notify_one();
    return true;
}

void Recorder::Feed() {
    // A connection of its own to the spool: the units' threads keep theirs.
    LocalStore spool;
    std::string why;
    const bool readable = spool.Open(m_localPath, why);
    auto line = std::make_unique<LineStore>();
    bool last = false;
    while (readable && !last) {
        {
            std::unique_lock lock(m_feedLock);
            if (!m_stop && !m_newRows) {
                m_wake.wait_for(lock, kRetryAfter, [this] { return m_stop || m_newRows; });
            }
            m_newRows = false;
            last = m_stop;  // a stop: one last try, then done
        }
        if (!line->IsConnected() &&
            !line->Connect(m_lineUri, kConnectTimeoutS, kStatementTimeoutMs, why)) {
            std::lock_guard lock(m_feedLock);
            m_lineProblem = why;
            continue;
        }
        for (;;) {
            const std::vector<RecordRow> rows = spool.Unsent(kRowsPerSend);
            if (rows.empty()) {
                std::lock_guard lock(m_feedLock);
                m_lineProblem.clear();
                break;
            }
            if (!line->Insert(rows, why)) {
                std::lock_guard lock(m_feedLock);
                m_lineProblem = why;
                line = std::make_unique<LineStore>();  // connected anew next time
                break;
            }
            for (const RecordRow& r : rows) {
                spool.MarkSent(r.runId, r.rowNumber, why);
            }
        }
    }
    if (!readable) {
        std::lock_guard lock(m_feedLock);
        m_lineProblem = why;
    }
}

std::int64_t Recorder::Finish() {
    if (m_feeder.joinable()) {
        {
            std::lock_guard lock(m_feedLock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_feeder.join();
    }
    return m_lineUri.empty() ? 0 : Waiting();
}

std::int64_t Recorder::Waiting() {
    std::lock_guard lock(m_lock);
    return m_local.IsOpen() ? static_cast<std::int64_t>(m_local.Unsent(kMostCounted).size()) : 0;
}

void Recorder::SetOperator(const std::string& name) {
    std::lock_guard lock(m_lock);
    m_run.operatorName = name;
}

std::string Recorder::LineProblem() const {
    std::lock_guard lock(m_feedLock);
    return m_lineProblem;
}

bool WindowRecord::Open(const std::string& program, std::string& why) {
    return Open(program, "", "", why);
}

bool WindowRecord::Open(const std::string& program, const std::string& target,
                        const std::string& spool, std::string& why) {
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
    if (!m_recorder->Open(where, spool, ThisRun(program), why)) {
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
