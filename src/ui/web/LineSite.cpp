// The record's page: the views of a period, the rows with --history's
// filters, their CSV, and the chart of units per hour drawn as SVG.
#include "ui/web/LineSite.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet/TextOut.h"
#include "record/HistoryQuery.h"
#include "record/StoredText.h"

namespace tolvane::web {

namespace {

using record::Period;

// Serves a record's read-only web pages: a summary page for a period of days, a filterable table
// of rows, the same rows as CSV, and the stylesheet, all read through one lazily opened reader
// guarded by a mutex. Each handler first turns its query parameters into a Period or a
// HistoryFilter and answers 400 with the reason when they do not parse. The summary page copies
// everything it needs out of the reader under the lock, then builds its HTML, including an SVG bar
// chart, after the lock is released. The rows pages stream: they take the lock only when the
// server calls the reply's stream function, and flush output in 64 KiB pieces as rows arrive. Any
// read failure drops the reader so the next request opens it again; the default period here is 7
// days, up to 366.
constexpr int kDefaultDays = 7;
constexpr int kMostDays = 366;
// The rows page without a limit of its own shows the newest so many.
constexpr std::size_t kDefaultRows = 100;
// The rows go out in pieces of about this size.
constexpr std::size_t kPieceBytes = 64 * 1024;
// The hex digits of a digest the tables show.
constexpr std::size_t kDigestShown = 12;

// A text of the record (as stored) in HTML: its own bytes, by the one rule.
std::string H(const std::string& stored) {
    // Stored text is first turned back into its original bytes and only then HTML-escaped, so
    // every record field is escaped the same way.
    return HtmlText(record::OriginalBytes(stored));
}

// "2026-12-13T09:00:00.000Z" of a time on the whole second.
std::string IsoOf(std::chrono::sys_seconds t) {
    // Flooring to days leaves a non-negative remainder below 24 h, which hh_mm_ss splits into
    // hours, minutes and seconds; the milliseconds are always written as .000 because the input is
    // whole seconds.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{t - day};
    return fleet::Format("%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(date.year()),
                         static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                         static_cast<int>(time.hours().count()),
                         static_cast<int>(time.minutes().count()),
                         static_cast<int>(time.seconds().count()));
}

// Reads n digits at offset `at` as an int; a field past the end of the text, or one that does not
// start with a digit, reads as 0 because from_chars leaves `value` untouched on failure.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
    int value = 0;
    if (at + n <= text.size()) {
        std::from_chars(text.data() + at, text.data() + at + n, value);
    }
    return value;
}

// Hours since 1970 of a stored time or hour key ("2026-12-13T09...").
std::int64_t EpochHour(std::string_view t) {
    // Only fixed offsets are used: year at 0-3, month at 5-6, day at 8-9 and hour at 11-12, so
    // minutes and anything after them are ignored.
    const std::chrono::year_month_day date{
        std::chrono::year{Digits(t, 0, 4)},
        std::chrono::month{static_cast<unsigned>(Digits(t, 5, 2))},
        std::chrono::day{static_cast<unsigned>(Digits(t, 8, 2))}};
    // Days since the epoch times 24 plus the hour; for example, the second day after the epoch at
    // hour 09 gives 1 * 24 + 9 = 33.
    return std::chrono::sys_days(date).time_since_epoch().count() * 24LL + Digits(t, 11, 2);
}

// The title is inserted without escaping, so callers pass fixed text; the stylesheet link is
// relative and resolves to the /line.css route.
std::string Head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           title + "</title>\n<link rel=\"stylesheet\" href=\"line.css\">\n</head>\n<body>\n";
}

constexpr const char* kTail = "</body>\n</html>\n";

// Every HTML reply is marked no-store, because the record changes while the page is open.
WebReply Html(int status, std::string body) {
    return WebReply{
        status, "text/html; charset=utf-8", std::move(body), {{"Cache-Control", "no-store"}}, {}};
}

// The reason is escaped because it can contain parameter text taken from the request.
WebReply Refused(const std::string& why) {
    return Html(400, Head("Not a question the record can answer") +
                         "<h1>Not a question the record can answer</h1>\n<p id=\"why\">" +
                         HtmlText(why) + "</p>\n<p><a href=\"./\">The record's page</a></p>\n" +
                         kTail);
}

// A 503 page names the record by its shown form and gives the reader's reason.
WebReply Unread(const std::string& shown, const std::string& why) {
    return Html(503, Head("The record cannot be read") +
                         "<h1>The record cannot be read</h1>\n<p id=\"why\">" + HtmlText(shown) +
                         ": " + HtmlText(why) + "</p>\n" + kTail);
}

// --history's filters from the parameters; the reason names the parameter.
bool FilterOf(const WebRequest& request, record::HistoryFilter& filter, std::string& why) {
    // Only the six --history words are read from the query; every other parameter is ignored.
    record::HistoryWords words;
    words.since = request.Param("since");
    words.until = request.Param("until");
    words.port = request.Param("port");
    words.outcome = request.Param("outcome");
    words.sha256 = request.Param("sha256");
    words.limit = request.Param("limit");
    if (!record::ParseHistoryFilter(words, filter, why)) {
        // A reason such as "--since ..." becomes "since ...", which matches the query parameter
        // the user actually typed.
        if (why.rfind("--", 0) == 0) {
            why.erase(0, 2);  // the option's name is the parameter's
        }
        return false;
    }
    return true;
}

// The period of ?days=N: the last N days up to the end of this hour.
bool PeriodOf(const WebRequest& request, LineSite::Clock::time_point now, int& days, Period& period,
              std::string& why) {
    // An absent or empty days parameter keeps the default.
    days = kDefaultDays;
    const std::string word = request.Param("days");
    if (!word.empty()) {
        const char* end = word.data() + word.size();
        const auto [at, ec] = std::from_chars(word.data(), end, days);
        // The whole word must parse: "7x" stops at 'x', so at != end and it is refused, as are 0,
        // negative values and anything above 366.
        if (ec != std::errc() || at != end || days < 1 || days > kMostDays) {
            why = "days \"" + fleet::Printable(word) + "\": a whole number of days from 1 to " +
                  std::to_string(kMostDays);
            return false;
        }
    }
    // The period ends at the next hour boundary, so the current partial hour is included. For
    // example, at 09:40 the period ends at 10:00, and with days=7 it starts 168 hours earlier.
    const auto until = std::chrono::floor<std::chrono::hours>(now) + std::chrono::hours(1);
    period.until = IsoOf(until);
    period.since = IsoOf(until - std::chrono::hours(24 * days));
    return true;
}

// Percent to one decimal, e.g. 3 of 200 gives "1.5%"; with no ended units there is no rate, so it
// shows "-" rather than dividing by zero.
std::string Percent(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? fleet::Format("%.1f%%",
                                     100.0 * static_cast<double>(part) / static_cast<double>(whole))
                     : std::string("-");
}

// An absent field becomes an empty cell, not the word "null".
std::string Cell(const std::optional<std::string>& stored) {
    return stored ? H(*stored) : "";
}

std::string Number(const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : std::string();
}

// The ten columns here must match the cell order in RowLine; the stylesheet colours the 7th
// column, Outcome.
std::string RowsHead() {
    return "<table id=\"rows\">\n<thead><tr><th scope=\"col\">Started (UTC)</th>"
           "<th scope=\"col\">Station</th><th scope=\"col\">Port</th><th scope=\"col\">Unit</th>"
           "<th scope=\"col\">File</th><th scope=\"col\">SHA-256</th>"
           "<th scope=\"col\">Outcome</th><th scope=\"col\">Tries</th>"
           "<th scope=\"col\">Block</th><th scope=\"col\">Reason</th></tr></thead>\n<tbody>\n";
}

// The table shows only the first 12 hex digits of the digest, with the full digest in the cell's
// title; the row's class carries the outcome so the stylesheet can colour failures.
std::string RowLine(const record::RecordRow& r) {
    const std::string sha = r.fileSha256 ? r.fileSha256->substr(0, kDigestShown) : std::string();
    return "<tr class=\"outcome-" + H(r.outcome) + "\"><td>" + H(r.startedAt) + "</td><td>" +
           Cell(r.station) + "</td><td>" + Cell(r.port) + "</td><td>" + Cell(r.unitModel) +
           "</td><td>" + Cell(r.fileName) + "</td><td title=\"" + Cell(r.fileSha256) + "\">" +
           H(sha) + "</td><td>" + H(r.outcome) + "</td><td>" + std::to_string(r.tries) +
           "</td><td>" + Number(r.failedBlock) + "</td><td>" + Cell(r.reason) + "</td></tr>\n";
}

// The query of a filter's words, as the rows' pages take it.
std::string QueryOf(const WebRequest& request) {
    // Rebuilds a query from the request's own filter words, URL-encoded, skipping empty ones. The
    // result is "" when none are set, otherwise it starts with '?', e.g. "?port=A%20B&limit=5".
    std::string query;
    for (const char* name : {"since", "until", "port", "outcome", "sha256", "limit"}) {
        const std::string value = request.Param(name);
        if (!value.empty()) {
            // Piece by piece: GCC 12 at -O3 takes "?" + std::string(...) for an overlapping copy.
            query += query.empty() ? '?' : '&';
            query += name;
            query += '=';
            query += UrlPart(value);
        }
    }
    return query;
}

// A step of 1, 2 or 5 times a power of ten that divides `top` into at most 5.
std::int64_t NiceStep(std::int64_t top) {
    // Returns the smallest step of the form 1, 2 or 5 times 10^k for which top <= 5 * step. For
    // top = 37: 5, 10 and 25 are too small at power 1, then 1 * 10 gives 50 >= 37, so the step is
    // 10. The loop ends only for a positive top; HoursChart always passes at least 1.
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t m : {1, 2, 5}) {
            if (top <= m * power * 5) {
                return m * power;
            }
        }
    }
}

}  // namespace

// Keeps exactly the unreserved characters letters, digits and -._~; every other byte, including
// multibyte UTF-8, becomes uppercase %XX, e.g. a space becomes %20 and '/' becomes %2F.
std::string UrlPart(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // The cast to unsigned char keeps bytes above 0x7F from going negative before they index
        // the hex table.
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string HoursChart(const std::vector<record::HourUnits>& hours, const Period& period) {
    // The drawing's own units; the page scales it to its width.
    constexpr double kWidth = 960;
    constexpr double kHeight = 300;
    constexpr double kLeft = 56;
    constexpr double kRight = 12;
    constexpr double kTop = 16;
    constexpr double kBottom = 44;
    // The plot area is 892 by 240 units inside the margins, which leave room for the count labels
    // on the left and the dates below.
    const double plotW = kWidth - kLeft - kRight;
    const double plotH = kHeight - kTop - kBottom;
    const std::int64_t first = EpochHour(period.since);
    // One bucket per hour of the period, at least one so the slot width never divides by zero; 7
    // days gives 168 buckets.
    const std::int64_t buckets = std::max<std::int64_t>(1, EpochHour(period.until) - first);
    // Starts at 1 and counts only hours inside the period, so an empty or all-zero chart still
    // gets a scale of 0 to 1.
    std::int64_t most = 1;
    for (const record::HourUnits& h : hours) {
        const std::int64_t at = EpochHour(h.hour) - first;
        if (at >= 0 && at < buckets) {
            most = std::max(most, h.units);
        }
    }
    const std::int64_t step = NiceStep(most);
    // Rounds the largest count up to a whole step: a largest count of 37 with step 10 gives a top
    // of 40, and grid lines at 0, 10, 20, 30 and 40.
    const std::int64_t top = (most + step - 1) / step * step;
    const double slot = plotW / static_cast<double>(buckets);
    // Maps a count to a y coordinate with SVG's downward axis: 0 lands on the baseline at 256 and
    // `top` at 16.
    const auto y = [&](std::int64_t n) {
        return kTop + plotH - plotH * static_cast<double>(n) / static_cast<double>(top);
    };
    std::string svg = fleet::Format(
        "<svg id=\"hours-chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" "
        "role=\"img\" aria-labelledby=\"hours-title\">\n<title id=\"hours-title\">Units started "
        "each hour, UTC, failed units in red</title>\n",
        kWidth, kHeight);
    // The count axis: a line at each step, its count beside it.
    for (std::int64_t n = 0; n <= top; n += step) {
        svg += fleet::Format(
            "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
            "stroke=\"#ccc\"/><text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"12\" "
            "fill=\"#333\">%lld</text>\n",
            kLeft, y(n), kLeft + plotW, y(n), kLeft - 6, y(n) + 4, static_cast<long long>(n));
    }
    // The time axis: a tick at each midnight, the date under some of them.
    const std::int64_t days = (buckets + 23) / 24;
    // Dates are labelled at roughly 8 midnights at most: every is ceil(days / 8), so 7 days labels
    // each midnight, 30 days every 4th and 366 days every 46th.
    const std::int64_t every = std::max<std::int64_t>(1, (days + 7) / 8);
    // The bound is inclusive so that a midnight on the right edge of the plot still gets its tick.
    for (std::int64_t h = first; h <= first + buckets; ++h) {
        // Hour numbers count from the epoch, so h % 24 == 0 is exactly a UTC midnight.
        if (h % 24 != 0) {
            continue;
        }
        const double x = kLeft + slot * static_cast<double>(h - first);
        svg += fleet::Format(
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n", x,
            kTop + plotH, x, kTop + plotH + 5);
        // Which midnights get a label depends on the day number since the epoch, not on the start
        // of the period, so the labelled dates stay put as the period moves.
        if ((h / 24) % every == 0) {
            const std::chrono::year_month_day date{
                std::chrono::sys_days(std::chrono::days(h / 24))};
            svg += fleet::Format(
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"12\" "
                "fill=\"#333\">%02u-%02u</text>\n",
                x, kTop + plotH + 19, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
        }
    }
    // Two axis lines, one along the baseline and one up the left edge, then the horizontal title
    // centred under the plot and the vertical title rotated about (14, middle).
    svg += fleet::Format(
        "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n"
        "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n"
        "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"12\" fill=\"#333\">Day "
        "(UTC)</text>\n<text x=\"14\" y=\"%.1f\" font-size=\"12\" fill=\"#333\" "
        "transform=\"rotate(-90 14 %.1f)\" text-anchor=\"middle\">Units per hour</text>\n",
        kLeft, kTop + plotH, kLeft + plotW, kTop + plotH, kLeft, kTop, kLeft, kTop + plotH,
        kLeft + plotW / 2, kHeight - 6, kTop + plotH / 2, kTop + plotH / 2);
    // Leaves a one-unit gap between bars only when they are wide enough to spare it; on a 366-day
    // chart the slots are about 0.1 wide and sit flush.
    const double gap = slot > 3 ? 1 : 0;
    for (const record::HourUnits& h : hours) {
        const std::int64_t at = EpochHour(h.hour) - first;
        // Hours the reader returns outside the period are skipped, the same rule used when finding
        // the largest count.
        if (at < 0 || at >= buckets) {
            continue;
        }
        const double x = kLeft + slot * static_cast<double>(at);
        // The hover text escapes the hour key, since it goes inside the SVG title element.
        const std::string tip =
            fleet::Format("%s:00 UTC: %lld units, %lld failed", H(h.hour).c_str(),
                          static_cast<long long>(h.units), static_cast<long long>(h.failed));
        svg += fleet::Format(
            "<g class=\"hour\"><title>%s</title><rect class=\"units\" x=\"%.2f\" y=\"%.2f\" "
            "width=\"%.2f\" height=\"%.2f\" fill=\"#2e7d32\"/>",
            tip.c_str(), x, y(h.units), std::max(slot - gap, 0.5), y(0) - y(h.units));
        // The failed part is drawn over the green bar from the same baseline, so the red height is
        // the failed count and the green above it is the rest.
        if (h.failed > 0) {
            svg += fleet::Format(
                "<rect class=\"failed\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                "fill=\"#b71c1c\"/>",
                x, y(h.failed), std::max(slot - gap, 0.5), y(0) - y(h.failed));
        }
        svg += "</g>\n";
    }
    return svg + "</svg>\n";
}

LineSite::LineSite(RecordOpener open, std::string shown, std::function<Clock::time_point()> now)
    : m_open(std::move(open)), m_shown(std::move(shown)), m_now(std::move(now)) {}

void LineSite::Install(WebServer& server) {
    // The handlers capture `this`, so the site must outlive any call made through these routes.
    server.Route("/", [this](const WebRequest& r) { return Page(r); });
    server.Route("/rows", [this](const WebRequest& r) { return Rows(r); });
    server.Route("/rows.csv", [this](const WebRequest& r) { return RowsCsv(r); });
    server.Route("/line.css", [](const WebRequest&) {
        // The stylesheet never changes while the program runs, so browsers may keep it for 300
        // seconds.
        return WebReply{
            200, "text/css; charset=utf-8", kLineStyle, {{"Cache-Control", "max-age=300"}}, {}};
    });
}

// Callers hold m_lock. A failed open leaves m_reader null, so the next call tries again; a
// successful one is reused until a read failure resets it.
record::RecordReader* LineSite::Reader(std::string& why) {
    if (!m_reader) {
        m_reader = m_open(why);
    }
    return m_reader.get();
}

WebReply LineSite::Page(const WebRequest& request) {
    int days = 0;
    Period period;
    std::string why;
    // The clock is read once, so the period and "today" come from the same instant.
    const Clock::time_point now = m_now();
    if (!PeriodOf(request, now, days, period, why)) {
        return Refused(why);
    }
    const auto today = std::chrono::floor<std::chrono::days>(now);
    // Stations always report the current UTC calendar day, whatever the chosen period.
    const Period day{IsoOf(today), IsoOf(today + std::chrono::days(1))};
    std::vector<record::StationSeen> stations;
    std::vector<record::PortFailures> ports;
    std::vector<record::HourUnits> hours;
    std::vector<record::ReasonCount> reasons;
    std::vector<record::ImageUnits> images;
    {
        std::lock_guard lock(m_lock);
        record::RecordReader* reader = Reader(why);
        // The reads short-circuit: the first failure stops the rest and leaves its reason in
        // `why`.
        const bool read =
            reader != nullptr && reader->Stations(day, stations, why) &&
            reader->PortRates(period, ports, why) && reader->UnitsPerHour(period, hours, why) &&
            reader->FailureReasons(period, reasons, why) && reader->Images(period, images, why);
        if (!read) {
            // Dropping the reader inside the lock means the next request on any route opens it
            // again.
            m_reader.reset();  // opened again by the next request
            return Unread(m_shown, why);
        }
    }
    const std::string over = "the last " + std::to_string(days) + (days == 1 ? " day" : " days");
    std::string html = Head("The record") +
                       "<header><h1>The record</h1>\n<p id=\"source\">Read from " +
                       HtmlText(m_shown) + ". Times in UTC. Period: " + over + ", from " +
                       period.since + " to " + period.until + ".</p>\n<nav id=\"periods\">";
    // Offers fixed choices; the current one is bold, and a days value not in this list, such as
    // 14, leaves all of them as links.
    for (const int d : {1, 7, 30, 90, 365}) {
        html += d == days
                    ? "<strong>" + std::to_string(d) + "</strong> "
                    : "<a href=\"?days=" + std::to_string(d) + "\">" + std::to_string(d) + "</a> ";
    }
    html += "days &middot; <a href=\"rows\">the rows</a></nav></header>\n<main>\n";

    html +=
        "<section><h2>Stations</h2>\n<table id=\"stations\">\n<thead><tr>"
        "<th scope=\"col\">Station</th><th scope=\"col\">Last seen (UTC)</th>"
        "<th scope=\"col\">Units today</th><th scope=\"col\">Failed today</th></tr></thead>\n"
        "<tbody>\n";
    for (const record::StationSeen& s : stations) {
        html += "<tr><td>" + H(s.station) + "</td><td>" + H(s.lastSeen) + "</td><td>" +
                std::to_string(s.unitsToday) + "</td><td>" + std::to_string(s.failedToday) +
                "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n</section>\n";

    html += "<section><h2>Ports by failure rate, " + over +
            "</h2>\n<p class=\"note\">Worst first: by the lowest rate the counts make likely "
            "(the low end of the rate's 99 % interval), so that a port with few units does not "
            "outrank a worn one by one unit's luck.</p>\n<table id=\"ports\">\n<thead><tr><th scope=\"col\">Rank</th>"
            "<th scope=\"col\">Station</th><th scope=\"col\">Port</th>"
            "<th scope=\"col\">Failed</th><th scope=\"col\">Ended</th>"
            "<th scope=\"col\">Failure rate</th></tr></thead>\n<tbody>\n";
    int rank = 0;
    // Ranks follow the order the reader returned the ports in.
    for (const record::PortFailures& p : ports) {
        // Its rows of the period (a port's name alone: the rows show each one's station).
        const std::string rows = "rows?port=" + UrlPart(record::OriginalBytes(p.port)) +
                                 "&since=" + UrlPart(period.since) +
                                 "&until=" + UrlPart(period.until);
        // The link is a URL, so it is escaped once more for the attribute, and the & separators
        // become &amp;.
        html += "<tr class=\"port\"><td>" + std::to_string(++rank) + "</td><td>" + H(p.station) +
                "</td><td><a href=\"" + HtmlText(rows) + "\">" + H(p.port) + "</a></td><td>" +
                std::to_string(p.failed) + "</td><td>" + std::to_string(p.ended) + "</td><td>" +
                Percent(p.failed, p.ended) + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n</section>\n";

    html += "<section><h2>Units per hour, " + over + "</h2>\n<figure>\n" +
            HoursChart(hours, period) + "</figure>\n</section>\n";

    html += "<section><h2>Failures by reason, " + over +
            "</h2>\n<table id=\"reasons\">\n<thead><tr><th scope=\"col\">Outcome</th>"
            "<th scope=\"col\">Reason</th><th scope=\"col\">Units</th></tr></thead>\n<tbody>\n";
    for (const record::ReasonCount& r : reasons) {
        html += "<tr><td>" + H(r.outcome) + "</td><td>" + H(r.reason) + "</td><td>" +
                std::to_string(r.units) + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n</section>\n";

    html += "<section><h2>Images in the field, " + over +
            "</h2>\n<table id=\"images\">\n<thead><tr><th scope=\"col\">SHA-256</th>"
            "<th scope=\"col\">File</th><th scope=\"col\">Units loaded</th></tr></thead>\n"
            "<tbody>\n";
    for (const record::ImageUnits& i : images) {
        html += "<tr><td><code>" + H(i.sha256) + "</code></td><td>" + H(i.fileName) + "</td><td>" +
                std::to_string(i.units) + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n</section>\n</main>\n";
    return Html(200, html + kTail);
}

WebReply LineSite::Rows(const WebRequest& request) {
    record::HistoryFilter filter;
    std::string why;
    if (!FilterOf(request, filter, why)) {
        return Refused(why);
    }
    // A limit of 0 means none was given; the page then caps itself at 100 and says so in its
    // header.
    const bool newest = filter.limit == 0;
    if (newest) {
        filter.limit = kDefaultRows;
    }
    // The CSV link copies the request's own words, not the defaulted limit, so the CSV has no
    // 100-row cap unless the user set one.
    std::string form = Head("The record's rows") +
                       "<header><h1>The record's rows</h1>\n<p id=\"source\">Read from " +
                       HtmlText(m_shown) + ". Times in UTC" +
                       (newest ? ", the newest " + std::to_string(kDefaultRows) + " rows" : "") +
                       ". <a href=\"./\">The record's page</a> &middot; <a href=\"rows.csv" +
                       HtmlText(QueryOf(request)) +
                       "\">these rows as CSV</a></p>\n<form method=\"get\" action=\"rows\">";
    // Each input is refilled with the value it was sent with, escaped, so the form shows the
    // current filter.
    for (const char* name : {"since", "until", "port", "outcome", "sha256", "limit"}) {
        form += "<label>" + std::string(name) + " <input name=\"" + name + "\" value=\"" +
                HtmlText(request.Param(name)) + "\"></label> ";
    }
    form += "<button type=\"submit\">Show</button></form></header>\n<main>\n" + RowsHead();
    WebReply reply = Html(200, {});
    // Runs when the server sends the body, not now. The filter is copied and the form moved in,
    // and the lock is taken only for the duration of the stream.
    reply.stream = [this, filter,
                    form = std::move(form)](const std::function<bool(std::string_view)>& write) {
        std::lock_guard lock(m_lock);
        std::string problem;
        record::RecordReader* reader = Reader(problem);
        if (reader == nullptr) {
            // The page ends without its closing tags, and returning false reports the transfer as
            // failed.
            write(form + "</tbody>\n</table>\n<p id=\"why\">" + HtmlText(problem) + "</p>\n");
            return false;
        }
        // The form goes out in the first piece, together with the first rows.
        std::string piece = form;
        std::size_t rows = 0;
        bool sent = true;
        const bool read = reader->History(
            filter,
            [&](const record::RecordRow& r) {
                piece += RowLine(r);
                ++rows;
                // Flushes once 64 KiB has gathered; a failed write makes the callback return
                // false, which stops the reader early.
                if (piece.size() >= kPieceBytes) {
                    sent = write(piece);
                    piece.clear();
                }
                return sent;
            },
            problem);
        if (!sent) {
            return false;  // the client is gone
        }
        if (!read) {
            m_reader.reset();
            // What was read goes out, and the transfer is cut: never taken for the whole.
            write(piece +
                  "</tbody>\n</table>\n<p id=\"why\">The record could not be read to its end: " +
                  HtmlText(problem) + "</p>\n");
            return false;
        }
        // A complete page ends with the row count and the tail, and the result of this last write
        // is the stream's result.
        return write(piece + "</tbody>\n</table>\n<p id=\"count\">" + std::to_string(rows) +
                     " rows</p>\n</main>\n" + kTail);
    };
    return reply;
}

WebReply LineSite::RowsCsv(const WebRequest& request) {
    record::HistoryFilter filter;
    std::string why;
    if (!FilterOf(request, filter, why)) {
        return Refused(why);
    }
    WebReply reply{200,
                   "text/csv; charset=utf-8",
                   {},
                   {{"Cache-Control", "no-store"},
                    {"Content-Disposition", "attachment; filename=\"record.csv\""}},
                   {}};
    // Same streaming as Rows, but a failure to open sends nothing at all, not even the CSV header.
    reply.stream = [this, filter](const std::function<bool(std::string_view)>& write) {
        std::lock_guard lock(m_lock);
        std::string problem;
        record::RecordReader* reader = Reader(problem);
        if (reader == nullptr) {
            return false;
        }
        // The header line travels with the first rows.
        std::string piece = record::CsvHead();
        bool sent = true;
        const bool read = reader->History(
            filter,
            [&](const record::RecordRow& r) {
                piece += record::CsvLine(r);
                if (piece.size() >= kPieceBytes) {
                    sent = write(piece);
                    piece.clear();
                }
                return sent;
            },
            problem);
        if (!read) {
            m_reader.reset();
        }
        // On a read failure the last gathered piece is not sent, so a cut download never ends
        // looking whole.
        if (!read || !sent) {
            return false;
        }
        return write(piece);
    };
    return reply;
}

// Large enough to read on a tablet at arm's length; the chart scales to the page.
const char* const kLineStyle = R"CSS(body {
  font-family: "DejaVu Sans", system-ui, sans-serif;
  margin: 1rem 1.5rem;
  color: #1b1b1b;
  background: #fafafa;
}
h1 { font-size: 1.5rem; margin: 0 0 0.25rem; }
h2 { font-size: 1.15rem; margin: 1.5rem 0 0.5rem; }
header p, nav { margin: 0.2rem 0; color: #444; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.35rem 0.6rem; border-bottom: 1px solid #ddd; }
th { background: #eee; }
td:nth-child(n+3) { font-variant-numeric: tabular-nums; }
figure { margin: 0; }
#hours-chart { width: 100%; max-width: 72rem; height: auto; background: #fff; }
form label { margin-right: 0.6rem; white-space: nowrap; }
form input { width: 10rem; }
#rows td { font-size: 0.9rem; }
#rows tr:not(.outcome-loaded):not(.outcome-already_current):not(.outcome-identified) td:nth-child(7) { color: #b71c1c; }
#why { color: #a00000; font-weight: bold; }
)CSS";

}  // namespace tolvane::web
