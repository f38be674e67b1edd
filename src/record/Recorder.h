#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fleet/BenchEngine.h"
#include "record/LocalStore.h"
#include "record/RecordRow.h"

namespace tolvane::record {

// What every row of one run shares.
struct RunInfo {
    std::string runId;  // unique: the time, the host and a random part
    std::string station;
    std::string operatorName;
    std::string programVersion;
};
// This run of `program` on this machine, with a new run id.
RunInfo ThisRun(const std::string& program);

// The row of a unit's record.
RecordRow RowOf(const fleet::UnitRecord& u, const RunInfo& run, std::int64_t rowNumber);

// Whether `target` names a line's PostgreSQL database rather than a file.
bool IsLineTarget(const std::string& target);
// Where rows for a line's database wait on this machine unless --record-spool
// names a file: the user's data folder (XDG_DATA_HOME or ~/.local/share on
// Linux, %LOCALAPPDATA% on Windows), tolvane/spool.sqlite.
std::string DefaultSpoolPath();

// Keeps each unit's record: first in the station's SQLite file (the target
// itself, or the spool for a line's database), durable before Store returns;
// then, for a line's database, every row not yet there is sent in order,
// exactly once, by a thread of its own, so that a server that is down, slow
// or refuses never holds up a unit. Rows it could not send wait in the spool
// for the next run.
class Recorder final : public fleet::RecordSink {
  public:
    Recorder();
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the file, or the spool and the line's database; false with the
    // reason when the file is refused (not ours, a newer schema, not
    // writable). A line's database that does not answer is no reason: its
    // rows wait.
    bool Open(const std::string& target, const std::string& spool, const RunInfo& run,
              std::string& why);
    bool Store(const fleet::UnitRecord& u, std::string& why) override;
    // Tries once more to send what waits for the line's database (each try
    // bounded by the connect and statement timeouts), then stops sending.
    // Returns how many rows still wait (0: every row is there).
    std::int64_t Finish();
    // The operator named in every row stored from now on (a window asks once).
    void SetOperator(const std::string& name);
    // Why the line's database did not take the rows last time; empty when it did.
    std::string LineProblem() const;
    const std::string& LocalPath() const { return m_localPath; }

  private:
    void Feed();
    std::int64_t Waiting();

    RunInfo m_run;
    std::string m_localPath;
    std::string m_lineUri;
    LocalStore m_local;
    std::mutex m_lock;  // m_local and m_next
    std::int64_t m_next = 1;

    std::thread m_feeder;
    mutable std::mutex m_feedLock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_newRows = false;
    std::int64_t m_waiting = 0;
    std::string m_lineProblem;
};

}  // namespace tolvane::record

namespace tolvane {
class DialogWindow;
class LoaderDlg;
}  // namespace tolvane

namespace tolvane::record {

// The record of a window's loads (the Qt and the Win32 one), kept where
// TOLVANE_RECORD names, as tolvane-cli keeps it: one row per load a person
// (or the automatic mode) started, in the station's file before anything else.
class WindowRecord {
  public:
    // Opens the record TOLVANE_RECORD names, for `program`; true with nothing
    // to do when it names none. False with the reason when it cannot be kept.
    bool Open(const std::string& program, std::string& why);
    // The same for a target named on the command line (--record, with
    // --record-spool for a line's database); an empty `target` falls back
    // to TOLVANE_RECORD.
    bool Open(const std::string& program, const std::string& target, const std::string& spool,
              std::string& why);
    // What LoaderApp::InitInstance calls after each load of `wnd`'s dialog;
    // empty when no record is kept. A row that cannot be stored is said on
    // standard error.
    std::function<void(const LoaderDlg&, std::chrono::system_clock::time_point)> Hook(
        const DialogWindow& wnd);
    // The operator named in every row from now on; nothing without a record.
    void SetOperator(const std::string& name) {
        if (m_recorder) {
            m_recorder->SetOperator(name);
        }
    }
    // Where a bench window's units are recorded; nullptr when no record is kept.
    fleet::RecordSink* Sink() { return m_recorder.get(); }
    // The station's file the rows go to first; empty when no record is kept.
    std::string LocalPath() const { return m_recorder ? m_recorder->LocalPath() : std::string(); }
    // Sends what waits for a line's database once more; returns how many rows
    // still wait (0 without a record).
    std::int64_t Finish() { return m_recorder ? m_recorder->Finish() : 0; }

  private:
    std::unique_ptr<Recorder> m_recorder;
    std::string m_program;
};

}  // namespace tolvane::record
