// A station's page and its metrics: the board a run of tolvane-cli shows on
// its terminal, served read-only to a browser and to Prometheus.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fleet/StationBoard.h"
#include "record/RecordRow.h"
#include "ui/web/WebServer.h"

namespace tolvane::web {

// The record as the station keeps it, for its page and its metrics.
struct StationRecord {
    bool kept = false;
    bool line = false;           // a line's database, fed from the spool
    std::string shown;           // the target as it may be shown: no password
    std::string localPath;       // the station's file (the spool for a line)
    std::int64_t waiting = -1;   // rows not yet in the line's database; -1: not counted yet
    std::int64_t setAside = -1;  // rows the line's database refused
    std::string problem;         // why the line's database did not take rows last time
};

// What the page says above the rows.
struct StationFacts {
    std::string station;  // --station-name, else the host's name
    std::string file;     // the image as named on the command line; empty: an inventory
    std::string version;  // the program's, for the metrics
};

// The station's pages on a WebServer:
//   /             the page: the rows, the counts, the record, its last rows
//   /station.js   the page's script: it asks for /state.json about once a second
//   /station.css
//   /state.json   everything the page shows, as it is now
//   /metrics      Prometheus' text format
// Every handler only reads: the board under its short lock, the record's
// counts as the sender last made them, the last rows from the station's file
// at most every few seconds.
class StationSite {
  public:
    StationSite(fleet::StationBoard& board, StationFacts facts,
                std::function<StationRecord()> record);
    void Install(WebServer& server);

    // The parts, for the tests as well as the routes.
    std::string Page();
    std::string StateJson();
    std::string Metrics();

  private:
    std::vector<record::RecordRow> RecentRows(const StationRecord& r);

    fleet::StationBoard& m_board;
    StationFacts m_facts;
    std::function<StationRecord()> m_record;

    std::mutex m_recentLock;  // the rows read last, and when
    std::vector<record::RecordRow> m_recent;
    std::string m_recentProblem;
    std::chrono::steady_clock::time_point m_recentAt{};
    bool m_recentRead = false;
};

// The metrics of a station in Prometheus' text format (version 0.0.4).
std::string StationMetrics(const fleet::StationLook& look, const StationRecord& record,
                           const StationFacts& facts);

// A label's value in Prometheus' text format: \, " and a line end escaped.
std::string LabelValue(std::string_view text);

// The page's script and style sheet.
extern const char* const kStationScript;
extern const char* const kStationStyle;

}  // namespace tolvane::web
