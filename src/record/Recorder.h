// The Recorder the bench engine stores each unit's record through, and a window's record of its loads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fleet/RecordSink.h"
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
// This run of `program` on this machine, with a new run id. An empty
// `operatorName` is TOLVANE_OPERATOR, else the login name; an empty
// `stationName` is TOLVANE_STATION_NAME, else the host's name.
RunInfo ThisRun(const std::string& program, const std::string& operatorName = {},
                const std::string& stationName = {});

// The record's row of a unit's record: row `rowNumber` of the run.
RecordRow RecordRowOf(const fleet::UnitRecord& u, const RunInfo& run, std::int64_t rowNumber);

// Whether `target` names a line's PostgreSQL database rather than a file.
bool IsLineTarget(const std::string& target);
// Where rows for a line's database wait on this machine unless --record-spool
// names a file: the user's data folder (XDG_DATA_HOME or ~/.local/share on
// Linux, %LOCALAPPDATA% on Windows), tolvane/spool.sqlite.
std::string DefaultSpoolPath();
// The spool of a line's database `target`: `spool`, else the default one;
// false with the reason when there is none.
bool SpoolOf(const std::string& target, const std::string& spool, std::string& path,
             std::string& why);

// The password written in the line's address `target` (after the user name
// in "user:password@", and each "password=" parameter) taken out of what the
// process list shows of this process: argv is rewritten in place (see
// platform/ArgvScrub.h). Called once the arguments have been read.
void HidePasswordInArguments(const std::string& target, int argc, char** argv);
// For a program that takes --record, once its arguments have been read: the
// password written in `named` (its --record argument) hidden as above and,
// when the record is kept at a line's address holding a password (`named`,
// else TOLVANE_RECORD), the advice to say once on standard error; empty
// when there is none to say.
std::string HidePasswordOfRecord(const std::string& named, int argc, char** argv);

// What one sending of the rows that wait did.
struct Sending {
    std::int64_t sent = 0;      // rows the line's database took
    std::int64_t setAside = 0;  // rows it refused, set aside with its reason
    bool failed = false;        // the server (or the spool) failed: the rest wait
    std::string problem;        // why, when it failed
    bool drained = false;       // it ended with a batch that took every row waiting
};

// Sends the rows that wait in the spool `spoolPath` to the line's database
// `uri` once: until none waits, the server fails, or `seconds` have passed
// (each step bounded by the connect and statement timeouts). A row the
// database refuses is set aside; the rows behind it go on. For
// --resend-set-aside, after the set-aside rows were queued again.
Sending SendWaitingOnce(const std::string& uri, const std::string& spoolPath, int seconds);

// Keeps each unit's record: first in the station's SQLite file (the target
// itself, or the spool for a line's database), the row written "under way"
// when the unit's run starts and completed when it ends, durable before
// Store returns; then, for a line's database, every complete (or
// interrupted) row not yet there is sent in order, exactly once, by a thread
// of its own, so that a server that is down, slow or refuses never holds up a
// unit. A row the database refuses is set aside with its reason and the rows
// behind it go on; rows it could not send wait in the spool for the next run.
class Recorder final : public fleet::RecordSink {
  public:
    Recorder();
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the file, or the spool and the line's database; false with the
    // reason (never holding a password) when the file is refused (not ours,
    // a newer schema, damaged, not writable), or a line's address cannot be
    // used. A line's database that does not answer is no reason: its rows
    // wait. Rows of runs whose process is gone, left under way, become
    // "interrupted" (and are sent to the line's database like any other).
    bool Open(const std::string& target, const std::string& spool, const RunInfo& run,
              std::string& why);
    bool Begin(fleet::UnitRecord& u, std::string& why) override;
    bool Store(const fleet::UnitRecord& u, std::string& why) override;
    // Kept in memory; written, for every load under way at once, at most
    // every kNoteEvery and only when the file is free (never making a load
    // wait for another's write).
    void Reached(std::int64_t recordRow, const LoadReport& sofar) override;
    static constexpr std::chrono::seconds kNoteEvery{2};
    // Gives the sender at most a few seconds more for what waits, then stops
    // it (the next run sends the rest, in order). Returns how many rows still
    // wait (0: every row is there, or no line's database is the target).
    std::int64_t Finish();
    // After Finish: the rows set aside in the spool (the line's database
    // refused them), -1 when they could not be counted.
    std::int64_t SetAsideCount() const { return m_setAside; }
    // Whether the target is a line's database.
    bool IsLine() const { return !m_lineUri.empty(); }
    // The operator named in every row stored from now on (a window asks once).
    void SetOperator(const std::string& name);
    // Why the line's database did not take the rows last time; empty when it did.
    std::string LineProblem() const;
    const std::string& LocalPath() const { return m_localPath; }

    // What waits for the line's database and what it refused, as the sender
    // last counted them (after each sending; -1: not counted yet or not
    // countable), and why it last failed. Cheap: no look at the spool.
    struct Backlog {
        bool line = false;
        std::int64_t waiting = -1;
        std::int64_t setAside = -1;
        std::string problem;
    };
    Backlog Now() const;

  private:
    void Feed();
    bool TimeUp();

    RunInfo m_run;
    std::string m_localPath;
    std::string m_lineUri;
    LocalStore m_local;
    std::mutex m_lock;  // m_local, m_run and m_next
    std::int64_t m_next = 1;

    std::mutex m_noteLock;                                  // m_reached, m_noteDue, m_noting
    std::map<std::int64_t, LocalStore::Reached> m_reached;  // by row, not yet written
    std::chrono::steady_clock::time_point m_noteDue{};
    bool m_noting = false;

    std::thread m_feeder;
    mutable std::mutex m_feedLock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::chrono::steady_clock::time_point m_deadline{};  // of the sending after a stop
    bool m_newRows = false;
    std::string m_lineProblem;

    bool m_finished = false;
    std::int64_t m_waiting = 0;
    std::int64_t m_setAside = 0;
    std::int64_t m_waitingNow = -1;  // the sender's last counts
    std::int64_t m_setAsideNow = -1;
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
    // The same, naming the operator and the station of every row (empty:
    // TOLVANE_OPERATOR or the login name, TOLVANE_STATION_NAME or the host's
    // name), as --operator and --station-name give them.
    bool Open(const std::string& program, const std::string& target, const std::string& spool,
              const std::string& operatorName, const std::string& stationName, std::string& why);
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
