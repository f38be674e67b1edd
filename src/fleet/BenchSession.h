// The bench as a window runs it: the ports' rows, the engine on a thread of
// its own, one question at a time, and every word, count and button state a
// bench window draws.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fleet/BenchEngine.h"
#include "fleet/BenchRows.h"
#include "fleet/BenchSettings.h"

namespace tolvane::fleet {

// A bench as a window runs it: the rows of the ports, a run of the engine on
// a thread of its own, and what the window draws, taken on its own timer.
// Every decision (a retry, an outcome, what a station does next) stays in the
// engine; the session only gathers what the engine tells into rows and hands
// a person's answers and requests back. The window's thread never waits for
// a unit: Look() copies what changed under a short lock.

// A question of a unit, put to a person; one at a time.
struct BenchQuestion {
    int id = 0;
    int rowId = 0;
    std::string port;
    std::string text;
};

// Which buttons below the rows can be pressed now.
struct BenchButtons {
    bool start = false;
    bool finish = false;
    bool stop = false;
    bool retry = false;  // Retry failed
};

// What the window draws on its timer: every word of it made here, so that
// each window only draws it and all say the same.
struct BenchView {
    std::vector<BenchRow> rows;  // in the order shown, each with its texts
    bool rowsChanged = false;    // rows came or went since the last look
    std::vector<int> changed;    // positions in `rows` drawn anew since the last look
    BenchCounts counts;
    // The line below the rows: the counts, units per hour, the elapsed time,
    // and a Finish or a Stop under way.
    std::string countsText;
    BenchButtons buttons;
    std::optional<BenchQuestion> question;  // waiting for an answer
    bool ended = false;                     // a run ended since the last look
};

class BenchSession final : private BenchObserver {
  public:
    // `portsListed`: how many "COM n" the port list looks at. Installs the
    // stop handlers (platform/StopRequest.h) that a run needs.
    explicit BenchSession(PortMaker makePort, int portsListed = 8);
    // Stops a run under way between frames and waits until every port is back.
    ~BenchSession() override;
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    // Ports named on the command line: rows of their own whatever the port
    // list shows, chosen.
    void Name(const std::vector<PortChoice>& ports);
    // Looks at the port list again: rows for ports that came, none for ports
    // that went (a row taking part in a run stays until the run ends). Call
    // on the system's notice of a device change, and from time to time.
    void Rescan();
    // Rescans on a thread of the session's own, every `everyMs` and at once
    // after RescanSoon(): a look at the system takes milliseconds that a
    // window's thread does not give. Ends with the session.
    void WatchPorts(int everyMs = 1000);
    // The system told of a device change: the watching thread looks now.
    void RescanSoon();
    // Whether a row takes part in the next start.
    void Choose(int rowId, bool chosen);
    // Whether the rows the port list brings take part at first (they do,
    // unless the command line named the ports to serve).
    void ChooseListed(bool chosen);

    // Whom a kept record names as the operator: `named` on the command line
    // (--operator; empty: TOLVANE_OPERATOR), or, when none is named and a record
    // is kept, the person at the bench, asked once by the window before the
    // first start. Without a call, nothing is asked.
    void KeepRecord(bool kept, const std::string& named);
    // The window asks the person at the bench for their name now; no run
    // starts until it has been answered.
    bool OperatorQuestionWaits() const;
    // The person's answer (surrounding blanks dropped); an empty one keeps
    // the login name. Returns the name the rows carry from now on, which the
    // window hands to its record.
    std::string AnswerOperator(const std::string& answer);
    // The operator the rows name; empty when no record is kept.
    std::string OperatorName() const;

    // Starts a run on the chosen rows; false with the reason when it cannot
    // start (a run under way, the operator not yet asked, no row chosen, no
    // file). `record` may be null.
    bool Start(const BenchSettings& settings, RecordSink* record, std::string& why);
    // Starts a run on the ports whose unit failed in the last run.
    bool RetryFailed(const BenchSettings& settings, RecordSink* record, std::string& why);
    // No new unit and no new try; the loads under way end.
    void Finish();
    // Every load ends between frames; every port is put back. Answers a
    // waiting question with Cancel.
    void Stop();
    // Waits until the run under way has ended (Stop first to end it soon).
    void Wait();
    void AnswerQuestion(int questionId, bool ok);
    bool Running() const;

    // What changed since the last look, with every row; the window calls it
    // on its own timer and draws only what `changed` names.
    BenchView Look();
    // The last run's summary (empty before one ended).
    BenchSummary LastSummary() const;

  private:
    using Clock = std::chrono::steady_clock;

    bool StartOn(const std::vector<PortChoice>& ports, const BenchSettings& settings,
                 RecordSink* record, std::string& why);

    void OnStart(const std::vector<UnitRecord>& slots) override;
    void OnStatus(int slot, int fieldId, const std::string& text) override;
    void OnHint(int slot, int fieldId, const std::string& text) override;
    void OnProgress(int slot, const Progress& progress) override;
    void OnMessage(int slot, const std::string& text) override;
    Answer Ask(int slot, const std::string& text) override;
    void OnRetry(int slot, const UnitRecord& tryRecord, int nextTry, int ofTries) override;
    void OnStationState(int slot, StationState state, const std::string& reason) override;
    void OnDone(int slot, const UnitRecord& record, const BenchSummary& sofar) override;
    void OnRestartRecorded(int slot, const UnitRecord& record) override;
    void OnFinishing(int loadsUnderWay) override;

    PortMaker m_makePort;
    int m_portsListed;

    mutable std::mutex m_lock;  // everything below
    std::condition_variable m_answered;
    BenchRows m_rows;
    bool m_chooseListed = true;
    bool m_recordKept = false;
    bool m_askOperator = false;
    std::string m_operator;
    BenchCounts m_counts;
    Clock::time_point m_startedAt{};
    std::optional<BenchQuestion> m_question;
    std::optional<bool> m_answer;
    int m_nextQuestionId = 1;
    bool m_ended = false;
    BenchSummary m_last;
    ImageSnapshot m_image;  // the file read once for the run under way

    std::thread m_runner;

    std::mutex m_watchLock;  // the watching thread's wake-up
    std::condition_variable m_watchWake;
    bool m_watchEnd = false;
    bool m_watchNow = false;
    std::thread m_watcher;
};

}  // namespace tolvane::fleet
