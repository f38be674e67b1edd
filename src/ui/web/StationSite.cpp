// A station's page, its state for the page's script, and its metrics.
#include "ui/web/StationSite.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "fleet/TextOut.h"
#include "record/LocalStore.h"
#include "res/BenchTexts.h"

namespace tolvane::web {

namespace {

// The last rows of the station's file the page shows, newest last.
constexpr std::size_t kRecentRows = 12;
// How long the rows read last stand before the file is read again.
constexpr std::chrono::seconds kRecentEvery{3};

// Maps a row's tone to the word the script and style sheet use in the row's "tone-" class. Busy,
// Good, Current and Bad each have a rule in kStationStyle. Plain, and any value not listed, falls
// through to "plain", which no rule names, so that row keeps the default colours.
const char* ToneName(fleet::RowTone tone) {
    switch (tone) {
        case fleet::RowTone::Busy:
            return "busy";
        case fleet::RowTone::Good:
            return "good";
        case fleet::RowTone::Current:
            return "current";
        case fleet::RowTone::Bad:
            return "bad";
        case fleet::RowTone::Plain:
            break;
    }
    return "plain";
}

// A text from outside as a JSON string: shown by the one rule first.
std::string J(std::string_view text) { return fleet::JsonUtf8String(fleet::Printable(text)); }

// Joins items that are already JSON text, with commas and no quoting of its own. Callers must pass
// values already encoded by J or built as objects. For example {"\"a\"", "\"b\""} gives ["a","b"],
// and an empty vector gives [].
std::string JsonList(const std::vector<std::string>& items) {
    std::string list = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        list += (i > 0 ? "," : "") + items[i];
    }
    return list + "]";
}

// NaN or infinity becomes "0", because JSON has no literal for either. Any other value is printed
// with the given number of decimals, so 12.6 with 0 decimals gives "13".
std::string Number(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "0";
    }
    return fleet::Format("%.*f", decimals, value);
}

// Seconds since the system clock's epoch, fractions kept, so the metrics' %.3f can show
// milliseconds.
double EpochSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Builds one of three sentences. With no record kept, it names the options that set one. With a
// record that is not a line, it says only "Recorded in <shown>.". For a line, it adds the path and
// the waiting count, or "not counted yet" while waiting is -1. The set-aside count is added only
// when it is above 0, and the problem only when it is non-empty. For example, waiting 4, set aside
// 0 and no problem give "Recorded in X through P: 4 rows wait."
std::string RecordLine(const StationRecord& r) {
    if (!r.kept) {
        return "No record is kept (--record or TOLVANE_RECORD names one).";
    }
    std::string line = "Recorded in " + r.shown;
    if (!r.line) {
        return line + ".";
    }
    line += " through " + r.localPath + ": ";
    line += r.waiting < 0 ? std::string("rows waiting not counted yet")
                          : std::to_string(r.waiting) + " rows wait";
    if (r.setAside > 0) {
        line += ", " + std::to_string(r.setAside) +
                " set aside (the database refused them; see --set-aside)";
    }
    if (!r.problem.empty()) {
        line += "; the database: " + r.problem;
    }
    return line + ".";
}

// An absent field becomes an empty string, so the page and the JSON show an empty cell rather than
// leaving the field out.
std::string Cell(const std::optional<std::string>& text) { return text.value_or(""); }

}  // namespace

// The board is held by reference and must outlive the site. The record callback is called again by
// Page, StateJson and Metrics, so each answer carries the counts as they are at that moment.
StationSite::StationSite(fleet::StationBoard& board, StationFacts facts,
                         std::function<StationRecord()> record)
    : m_board(board), m_facts(std::move(facts)), m_record(std::move(record)) {}

// Every route captures this, so the site must outlive the server's use of them. The page, state
// and metrics are no-store, so each poll sees the current state. The script and style sheet are
// constant strings, so browsers may keep them for 300 s.
void StationSite::Install(WebServer& server) {
    server.Route("/", [this](const WebRequest&) { return WebReply{200, "text/html; charset=utf-8", Page(), {{"Cache-Control", "no-store"}}}; });
    server.Route("/station.js", [](const WebRequest&) {
        return WebReply{200, "text/javascript; charset=utf-8", kStationScript, {{"Cache-Control", "max-age=300"}}};
    });
    server.Route("/station.css", [](const WebRequest&) {
        return WebReply{200, "text/css; charset=utf-8", kStationStyle, {{"Cache-Control", "max-age=300"}}};
    });
    server.Route("/state.json", [this](const WebRequest&) {
        return WebReply{200, "application/json", StateJson(), {{"Cache-Control", "no-store"}}};
    });
    server.Route("/metrics", [this](const WebRequest&) {
        return WebReply{200, "text/plain; version=0.0.4; charset=utf-8", Metrics(), {{"Cache-Control", "no-store"}}};
    });
}

std::vector<record::RecordRow> StationSite::RecentRows(const StationRecord& r) {
    // The whole method runs under m_recentLock because handlers can run on several server threads
    // at once. The lock also keeps two requests from reading the file at the same time.
    std::lock_guard lock(m_recentLock);
    const auto now = std::chrono::steady_clock::now();
    // Without a kept record or a local file, nothing is read and the cache is left as it was.
    if (!r.kept || r.localPath.empty()) {
        return {};
    }
    // Within 3 s of the last read, the stored rows are returned unchanged, or the empty list after
    // a failure. Two polls 1 s apart therefore read the file only once.
    if (m_recentRead && now - m_recentAt < kRecentEvery) {
        return m_recent;
    }
    // The time is stamped before reading, so a failed read also waits the full interval before it
    // is tried again, not on every request.
    m_recentRead = true;
    m_recentAt = now;
    std::vector<record::RecordRow> rows;
    record::LocalStore store;
    std::string why;
    record::HistoryFilter filter;
    // At most kRecentRows (12) rows. The callback returns true so that History keeps delivering
    // rows.
    filter.limit = kRecentRows;
    if (!store.OpenForReading(r.localPath, why) ||
        !store.History(filter,
                       [&](const record::RecordRow& row) {
                           rows.push_back(row);
                           return true;
                       },
                       why)) {
        // Never a shorter list passed off as the whole: the page says so.
        m_recentProblem = why;
        // The rows gathered before the failure are dropped. Only the reason is kept, for the page
        // to show.
        m_recent.clear();
        return m_recent;
    }
    m_recentProblem.clear();
    m_recent = std::move(rows);
    return m_recent;
}

// Renders the first view with the same ids and classes the script updates: "row-<id>", "c<n>" and
// a span in each cell. Because the script's rowOf looks rows up by id, rows drawn here are updated
// in place on the first poll rather than added again. Every outside text passes through HtmlText.
std::string StationSite::Page() {
    const fleet::StationLook look = m_board.Look();
    const StationRecord rec = m_record();
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Station " +
        HtmlText(m_facts.station) +
        "</title>\n<link rel=\"stylesheet\" href=\"station.css\">\n</head>\n<body>\n"
        "<header><h1>Station <span id=\"station\">" +
        HtmlText(m_facts.station) + "</span></h1>\n<p id=\"file\">" +
        (m_facts.file.empty() ? std::string("Identifying the units (no file)")
                              : "Loading " + HtmlText(m_facts.file)) +
        "</p>\n<p id=\"live\" class=\"live\" aria-live=\"polite\"></p></header>\n"
        "<main>\n<p id=\"counts\" aria-live=\"polite\">" +
        HtmlText(look.countsText) + "</p>\n<table id=\"board\">\n<thead><tr>";
    for (const res::BenchColumn& c : res::kBenchColumns) {
        html += "<th scope=\"col\">" + HtmlText(c.heading) + "</th>";
    }
    html += "</tr></thead>\n<tbody>\n";
    for (const fleet::StationPort& p : look.ports) {
        const fleet::BenchRow& row = p.row;
        html += "<tr id=\"row-" + std::to_string(row.id) + "\" data-port=\"" +
                HtmlText(row.port.name) + "\" class=\"tone-" + ToneName(row.tone) + "\">";
        // Each row gets kBenchColumnCount cells, each cell's tooltip only when its tip is
        // non-empty.
        for (int c = 0; c < res::kBenchColumnCount; ++c) {
            const std::string& cell = row.texts.cells[static_cast<std::size_t>(c)];
            const std::string& tip = row.texts.tips[static_cast<std::size_t>(c)];
            html += "<td class=\"c" + std::to_string(c) + "\"";
            if (!tip.empty()) {
                html += " title=\"" + HtmlText(tip) + "\"";
            }
            html += ">";
            // A negative percent hides the bar and clamps its value to 0, as the script does. For
            // example, -1 gives value="0" hidden.
            if (c == res::kColProgress) {
                html += "<progress max=\"100\" value=\"" + std::to_string(std::max(0, row.percent)) +
                        "\"" + (row.percent < 0 ? " hidden" : "") + "></progress> ";
            }
            html += "<span>" + HtmlText(cell) + "</span></td>";
        }
        html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n<section id=\"record\"><h2>Record</h2>\n<p id=\"record-state\">" +
            HtmlText(RecordLine(rec)) + "</p>\n<table id=\"recent\">\n<thead><tr>"
            "<th scope=\"col\">Started (UTC)</th><th scope=\"col\">Port</th>"
            "<th scope=\"col\">Unit</th><th scope=\"col\">File</th>"
            "<th scope=\"col\">Outcome</th><th scope=\"col\">Reason</th></tr></thead>\n<tbody>\n";
    const std::vector<record::RecordRow> recent = RecentRows(rec);
    // The rows come newest last, so the reverse walk lists the newest first.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
        html += "<tr class=\"outcome-" + HtmlText(it->outcome) + "\"><td>" +
                HtmlText(it->startedAt) + "</td><td>" + HtmlText(Cell(it->port)) + "</td><td>" +
                HtmlText(Cell(it->unitModel)) + "</td><td>" + HtmlText(Cell(it->fileName)) +
                "</td><td>" + HtmlText(it->outcome) + "</td><td>" + HtmlText(Cell(it->reason)) +
                "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n</section>\n</main>\n<script src=\"station.js\"></script>\n"
            "</body>\n</html>\n";
    return html;
}

// Takes one board snapshot and one record for the whole answer. The script redraws only when
// "version" differs from the one it last drew. An empty tip is sent as "", which the script turns
// into no title. The percent is sent raw, and the script clamps it.
std::string StationSite::StateJson() {
    const fleet::StationLook look = m_board.Look();
    const StationRecord rec = m_record();
    std::vector<std::string> ports;
    for (const fleet::StationPort& p : look.ports) {
        const fleet::BenchRow& row = p.row;
        std::vector<std::string> cells;
        std::vector<std::string> tips;
        for (std::size_t c = 0; c < row.texts.cells.size(); ++c) {
            cells.push_back(J(row.texts.cells[c]));
            tips.push_back(J(row.texts.tips[c]));
        }
        ports.push_back("{\"id\":" + std::to_string(row.id) + ",\"port\":" + J(row.port.name) +
                        ",\"tone\":\"" + ToneName(row.tone) +
                        "\",\"percent\":" + std::to_string(row.percent) +
                        ",\"asking\":" + (row.asking ? "true" : "false") +
                        ",\"under_way\":" + (row.underWay ? "true" : "false") +
                        ",\"cells\":" + JsonList(cells) + ",\"tips\":" + JsonList(tips) + "}");
    }
    std::vector<std::string> recent;
    const std::vector<record::RecordRow> rows = RecentRows(rec);
    // Reverse order again, newest first, matching Page.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        recent.push_back("{\"started_at\":" + J(it->startedAt) + ",\"port\":" + J(Cell(it->port)) +
                         ",\"unit\":" + J(Cell(it->unitModel)) + ",\"file\":" +
                         J(Cell(it->fileName)) + ",\"outcome\":" + J(it->outcome) +
                         ",\"reason\":" + J(Cell(it->reason)) + "}");
    }
    const fleet::BenchCounts& c = look.counts;
    std::string recentProblem;
    {
        std::lock_guard lock(m_recentLock);
        recentProblem = m_recentProblem;
    }
    // Rates and elapsed time are sent with no decimals. Waiting and set_aside may be -1, meaning
    // not counted yet.
    return "{\"version\":" + std::to_string(look.version) + ",\"station\":" + J(m_facts.station) +
           ",\"running\":" + (look.running ? "true" : "false") + ",\"counts_text\":" +
           J(look.countsText) + ",\"counts\":{\"loaded\":" + std::to_string(c.loaded) +
           ",\"current\":" + std::to_string(c.current) + ",\"failed\":" +
           std::to_string(c.failed) + ",\"not_recorded\":" + std::to_string(c.notRecorded) +
           ",\"units_per_hour\":" + Number(c.unitsPerHour, 0) + ",\"rate_over_s\":" +
           Number(c.rateOverS, 0) + ",\"elapsed_s\":" + Number(c.elapsedS, 0) +
           ",\"under_way\":" + std::to_string(look.unitsUnderWay) + "},\"ports\":" +
           JsonList(ports) + ",\"record\":{\"kept\":" + (rec.kept ? "true" : "false") +
           ",\"text\":" + J(RecordLine(rec)) + ",\"waiting\":" + std::to_string(rec.waiting) +
           ",\"set_aside\":" + std::to_string(rec.setAside) + ",\"recent_problem\":" +
           J(recentProblem) + "},\"recent\":" + JsonList(recent) + "}\n";
}

std::string StationSite::Metrics() { return StationMetrics(m_board.Look(), m_record(), m_facts); }

// Handles one byte at a time: a backslash becomes two, a quote becomes \" and a line feed becomes
// \n. Every other byte passes unchanged, so a"b becomes a\"b.
std::string LabelValue(std::string_view text) {
    std::string v;
    for (const char ch : text) {
        if (ch == '\\') {
            v += "\\\\";
        } else if (ch == '"') {
            v += "\\\"";
        } else if (ch == '\n') {
            v += "\\n";
        } else {
            v += ch;
        }
    }
    return v;
}

std::string StationMetrics(const fleet::StationLook& look, const StationRecord& record,
                           const StationFacts& facts) {
    std::string m;
    // Writes one family's HELP and TYPE lines. Each family is written once, before its samples.
    auto family = [&m](const char* name, const char* type, const char* help) {
        m += fleet::Format("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
    };
    // Every outcome on every port, 0 included: a rate over a port that has
    // not failed yet is then 0, not missing.
    static constexpr fleet::Outcome kOutcomes[] = {
        fleet::Outcome::Loaded,      fleet::Outcome::AlreadyCurrent, fleet::Outcome::Identified,
        fleet::Outcome::PortNotOpened, fleet::Outcome::UnitRefused,  fleet::Outcome::FileRefused,
        fleet::Outcome::Declined,    fleet::Outcome::LoadFailed,     fleet::Outcome::Stopped,
        fleet::Outcome::NotAttempted,
    };
    const std::string station = LabelValue(facts.station);
    family("tolvane_loads_total", "counter", "Units whose run ended on the port, by outcome.");
    // Each port emits all ten outcomes, with 0 for a key absent from its map. Two ports therefore
    // give 20 samples.
    for (const fleet::StationPort& p : look.ports) {
        const std::string port = LabelValue(p.row.port.name);
        for (const fleet::Outcome o : kOutcomes) {
            const char* key = fleet::OutcomeKey(o);
            const auto found = p.outcomes.find(key);
            m += fleet::Format("tolvane_loads_total{station=\"%s\",port=\"%s\",outcome=\"%s\"} %d\n",
                               station.c_str(), port.c_str(), key,
                               found != p.outcomes.end() ? found->second : 0);
        }
    }
    family("tolvane_units_under_way", "gauge",
           "Units that answered and whose run has not ended.");
    m += fleet::Format("tolvane_units_under_way{station=\"%s\"} %d\n", station.c_str(),
                       look.unitsUnderWay);
    family("tolvane_port_under_way", "gauge", "1 while a unit's run is under way on the port.");
    for (const fleet::StationPort& p : look.ports) {
        m += fleet::Format("tolvane_port_under_way{station=\"%s\",port=\"%s\"} %d\n",
                           station.c_str(), LabelValue(p.row.port.name).c_str(),
                           p.row.underWay ? 1 : 0);
    }
    // The family header is always written, but a port appears only once a run on it has ended.
    family("tolvane_last_load_end_timestamp_seconds", "gauge",
           "When the last unit's run on the port ended (Unix time); absent before the first.");
    for (const fleet::StationPort& p : look.ports) {
        if (p.lastEnded) {
            m += fleet::Format(
                "tolvane_last_load_end_timestamp_seconds{station=\"%s\",port=\"%s\"} %.3f\n",
                station.c_str(), LabelValue(p.row.port.name).c_str(), EpochSeconds(*p.lastEnded));
        }
    }
    family("tolvane_units_not_recorded_total", "counter",
           "Units whose record could be stored nowhere.");
    m += fleet::Format("tolvane_units_not_recorded_total{station=\"%s\"} %d\n", station.c_str(),
                       look.counts.notRecorded);
    family("tolvane_record_kept", "gauge", "1 when every unit's record is kept.");
    m += fleet::Format("tolvane_record_kept{station=\"%s\"} %d\n", station.c_str(),
                       record.kept ? 1 : 0);
    // Rows waiting and set aside exist only for a line. A count still at -1 is left out rather
    // than exported as -1.
    if (record.line) {
        family("tolvane_record_rows_waiting", "gauge",
               "Rows in the station's spool not yet in the line's database.");
        if (record.waiting >= 0) {
            m += fleet::Format("tolvane_record_rows_waiting{station=\"%s\"} %lld\n",
                               station.c_str(), static_cast<long long>(record.waiting));
        }
        family("tolvane_record_rows_set_aside", "gauge",
               "Rows the line's database refused, kept aside in the spool.");
        if (record.setAside >= 0) {
            m += fleet::Format("tolvane_record_rows_set_aside{station=\"%s\"} %lld\n",
                               station.c_str(), static_cast<long long>(record.setAside));
        }
    }
    family("tolvane_start_time_seconds", "gauge", "When the station's run started (Unix time).");
    m += fleet::Format("tolvane_start_time_seconds{station=\"%s\"} %.3f\n", station.c_str(),
                       EpochSeconds(look.startedAt));
    // The version travels as a label, so the sample's value is the constant 1.
    family("tolvane_build_info", "gauge", "The program's version, as a label; always 1.");
    m += fleet::Format("tolvane_build_info{station=\"%s\",version=\"%s\"} 1\n", station.c_str(),
                       LabelValue(facts.version).c_str());
    return m;
}

}  // namespace tolvane::web
