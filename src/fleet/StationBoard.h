// What a station's page shows: the rows of a run of tolvane-cli, gathered
// beside the terminal's board from the same events.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fleet/BenchRows.h"

namespace tolvane::fleet {

// A port as a station's page and its metrics show it.
struct StationPort {
    BenchRow row;  // with its texts, as the bench windows draw it
    // Units ended on the port by OutcomeKey, and when the last one ended.
    std::map<std::string, int> outcomes;
    std::optional<std::chrono::system_clock::time_point> lastEnded;
};

// The whole station at one moment.
struct StationLook {
    std::vector<StationPort> ports;  // in the order of the run's ports
    BenchCounts counts;
    std::string countsText;  // the line below the rows, as the bench windows say it
    bool running = false;    // the run has started and not ended
    int unitsUnderWay = 0;
    std::chrono::system_clock::time_point startedAt{};
    std::uint64_t version = 0;  // grows with every change; the same number: nothing changed
};

// Passes every event of the engine on to `inner` (the terminal's view),
// which answers the questions and draws as before, and keeps the rows that
// the same events make, for a reader on another thread (the page's server)
// to take at its own pace. The reader never holds a unit up: a look copies
// the rows under a short lock.
class StationBoard final : public BenchObserver {
  public:
    explicit StationBoard(BenchObserver& inner);

    StationLook Look();
    // The run has ended: no port takes part any more.
    void End();
    // Finish or Stop was asked (shown beside the counts).
    void Finishing();

    void OnStart(const std::vector<UnitRecord>& slots) override;
    void OnStatus(int slot, int fieldId, const std::string& text) override;
    void OnHint(int slot, int fieldId, const std::string& text) override;
    void OnProgress(int slot, const Progress& progress) override;
    void OnMessage(int slot, const std::string& text) override;
    Answer Ask(int slot, const std::string& text) override;
    void OnQuestion(int slot, const std::string& text, const Answer& answer) override;
    void OnRetry(int slot, const UnitRecord& tryRecord, int nextTry, int ofTries) override;
    void OnStationState(int slot, StationState state, const std::string& reason) override;
    void OnDone(int slot, const UnitRecord& record, const BenchSummary& sofar) override;
    void OnRestartRecorded(int slot, const UnitRecord& record) override;
    void OnFinishing(int loadsUnderWay) override;

  private:
    void Changed() { ++m_version; }

    BenchObserver& m_inner;
    std::mutex m_lock;  // everything below
    BenchRows m_rows;
    BenchCounts m_counts;
    BenchRows::Clock::time_point m_startedAt{};
    std::chrono::system_clock::time_point m_startedUtc{};
    std::uint64_t m_version = 1;
};

}  // namespace tolvane::fleet
