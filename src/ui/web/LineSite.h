// The record's page (tolvane-cli --history --serve): a line's stations, its
// ports ranked by failures, units per hour, failures by reason, the images
// in the field, and the rows themselves, read-only, from either store.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "record/RecordReader.h"
#include "ui/web/WebServer.h"

namespace tolvane::web {

// Opens the record for reading; null with `why` when it cannot.
using RecordOpener = std::function<std::unique_ptr<record::RecordReader>(std::string& why)>;

// The record's pages on a WebServer:
//   /           the views of a period: ?days=N, the last N days (1 to 366,
//               default 7) up to the end of the current hour (UTC)
//   /rows       the rows, with --history's filters as parameters: since,
//               until, port, outcome, sha256, limit (default: the newest 100)
//   /rows.csv   the same rows as --history --csv writes them (no default limit)
//   /line.css
// A bad parameter is a 400 page that says why. Each request reads the
// record through one reader, one request at a time, opened again after a
// failure; the rows are sent as they are read.
class LineSite {
  public:
    using Clock = std::chrono::system_clock;
    // `shown`: the record as it may be shown (LineStore::Shown: no password).
    LineSite(
        RecordOpener open, std::string shown,
        std::function<Clock::time_point()> now = [] { return Clock::now(); });
    void Install(WebServer& server);

    WebReply Page(const WebRequest& request);
    WebReply Rows(const WebRequest& request);
    WebReply RowsCsv(const WebRequest& request);

  private:
    // The reader, opened when there is none; null with `why`.
    record::RecordReader* Reader(std::string& why);

    RecordOpener m_open;
    std::string m_shown;
    std::function<Clock::time_point()> m_now;
    std::mutex m_lock;  // held while a request reads the record
    std::unique_ptr<record::RecordReader> m_reader;
};

// The chart of units per hour over [since, until) (stored-form times on hour
// boundaries) as SVG drawn by the server: a bar per hour with units, its
// failed part in another colour, axes with the counts and the days.
std::string HoursChart(const std::vector<record::HourUnits>& hours, const record::Period& period);

// A parameter's value in a URL's query: every byte but letters, digits and
// -._~ as %XX.
std::string UrlPart(std::string_view text);

extern const char* const kLineStyle;

}  // namespace tolvane::web
