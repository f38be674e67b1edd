// The record's page made over a station's file of the test's own: texts from
// the record shown as text only, bad parameters refused with their reason,
// the chart drawn by the server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "record/LocalStore.h"
#include "record/RecordReader.h"
#include "support/ImageFiles.h"
#include "ui/web/LineSite.h"

namespace tolvane {
namespace {

using record::RecordRow;
using web::WebReply;
using web::WebRequest;

// 2026-12-13T12:00:00Z: the page's "now".
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797163200));

RecordRow Row(std::int64_t n, const std::string& startedAt, const std::string& outcome) {
    RecordRow r;
    r.runId = "run-1";
    r.rowNumber = n;
    r.startedAt = startedAt;
    r.endedAt = startedAt;
    r.outcome = outcome;
    r.tries = 1;
    return r;
}

class LinePage : public ::testing::Test {
  protected:
    void Make(const std::vector<RecordRow>& rows) {
        record::LocalStore store;
        std::string why;
        ASSERT_TRUE(store.Open(m_path, why)) << why;
        for (const RecordRow& r : rows) {
            ASSERT_TRUE(store.Append(r, why)) << why;
        }
    }
    // The reply's body, made to its end; `whole` tells whether it was.
    static std::string Body(const WebReply& reply, bool* whole = nullptr) {
        if (!reply.stream) {
            return reply.body;
        }
        std::string body;
        const bool ended = reply.stream([&](std::string_view piece) {
            body += piece;
            return true;
        });
        if (whole != nullptr) {
            *whole = ended;
        }
        return body;
    }
    WebReply Ask(const std::string& path, std::map<std::string, std::string> params = {}) {
        WebRequest r;
        r.path = path;
        r.params = std::move(params);
        return path == "/rows"       ? m_site.Rows(r)
               : path == "/rows.csv" ? m_site.RowsCsv(r)
                                     : m_site.Page(r);
    }

    test::TempDir m_dir;
    std::string m_path = m_dir.Path() + "/record.sqlite";
    web::LineSite m_site{
        [this](std::string& why) { return record::OpenRecordForReading(m_path, 1000, why); },
        "/var/lib/tolvane/record.sqlite", [] { return kNow; }};
};

// Every text of the record (a station, a port, a unit, a file, a reason)
// reaches the page as text: never as markup, never as a control.
TEST_F(LinePage, ShowsEveryTextOfTheRecordAsTextOnly) {
    RecordRow r = Row(1, "2026-12-13T09:00:00.000Z", "load_failed");
    r.station = "<script>alert('station')</script>";
    r.port = "COM1\x1b[2J";
    r.unitModel = "<b>R15</b>";
    r.fileName = "x\"><img src=x onerror=alert(1)>.BIN";
    r.fileSha256 = std::string(64, 'c');
    r.reason = "<i>no answer</i> & gone";
    RecordRow loaded = r;
    loaded.rowNumber = 2;
    loaded.outcome = "loaded";
    loaded.reason.reset();
    Make({r, loaded});

    const WebReply page = Ask("/");
    ASSERT_EQ(page.status, 200) << page.body;
    bool whole = false;
    const std::string rows = Body(Ask("/rows"), &whole);
    EXPECT_TRUE(whole) << rows;
    for (const std::string& html : {page.body, rows}) {
        EXPECT_EQ(html.find("<script>alert"), std::string::npos);
        EXPECT_EQ(html.find("<img"), std::string::npos);
        EXPECT_EQ(html.find("<i>no"), std::string::npos);
        EXPECT_EQ(html.find('\x1b'), std::string::npos);
        EXPECT_NE(html.find("&lt;script&gt;alert(&#39;station&#39;)&lt;/script&gt;"),
                  std::string::npos);
        EXPECT_NE(html.find("COM1\\x1b[2J"), std::string::npos) << "a control shown as \\xNN";
        EXPECT_NE(html.find("&lt;i&gt;no answer&lt;/i&gt; &amp; gone"), std::string::npos);
    }
    EXPECT_NE(page.body.find("x&quot;&gt;&lt;img src=x onerror=alert(1)&gt;.BIN"),
              std::string::npos);
    EXPECT_NE(rows.find("&lt;b&gt;R15&lt;/b&gt;"), std::string::npos);
    // The port's rows are linked with its name as a parameter, escaped twice over.
    EXPECT_NE(page.body.find("href=\"rows?port=COM1%1B%5B2J&amp;since="), std::string::npos);
    EXPECT_NE(rows.find("<p id=\"count\">2 rows</p>"), std::string::npos);
}

// A parameter that names nothing is a 400 page that says why, as --history
// says it, under the parameter's name; nothing is read.
TEST_F(LinePage, ABadFilterOrPeriodIsRefusedWithTheReason) {
    Make({Row(1, "2026-12-13T09:00:00.000Z", "loaded")});
    const struct {
        const char* path;
        std::map<std::string, std::string> params;
        const char* why;
    } cases[] = {
        {"/rows", {{"since", "2026-13-01"}}, "since &quot;2026-13-01&quot;: there is no month 13"},
        {"/rows.csv", {{"until", "yesterday"}}, "until &quot;yesterday&quot;: not a date"},
        {"/rows",
         {{"since", "2026-12-13"}, {"until", "2026-12-12"}},
         "since &quot;2026-12-13&quot; is not before --until"},
        {"/rows", {{"outcome", "<fine>"}}, "outcome &quot;&lt;fine&gt;&quot;: not an outcome"},
        {"/rows.csv", {{"sha256", "xyz"}}, "sha256 &quot;xyz&quot;: not a digest"},
        {"/rows", {{"limit", "0"}}, "limit &quot;0&quot;: not a number of rows"},
        {"/", {{"days", "0"}}, "days &quot;0&quot;: a whole number of days from 1 to 366"},
        {"/", {{"days", "8x"}}, "days &quot;8x&quot;: a whole number"},
        {"/", {{"days", "367"}}, "days &quot;367&quot;: a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (" " + c.params.begin()->second));
        const WebReply reply = Ask(c.path, c.params);
        EXPECT_EQ(reply.status, 400);
        EXPECT_FALSE(reply.stream);
        EXPECT_NE(reply.body.find(c.why), std::string::npos) << reply.body;
    }
    EXPECT_EQ(Ask("/", {{"days", "366"}}).status, 200);
}

// A record that cannot be read is said so, with the reason, and read again
// by the next request once it can.
TEST_F(LinePage, ARecordThatCannotBeReadIsSaidSoAndReadOnceItCan) {
    const WebReply missing = Ask("/");
    EXPECT_EQ(missing.status, 503);
    EXPECT_NE(missing.body.find("/var/lib/tolvane/record.sqlite: cannot open " + m_path),
              std::string::npos)
        << missing.body;
    Make({Row(1, "2026-12-13T09:00:00.000Z", "loaded")});
    EXPECT_EQ(Ask("/").status, 200);
}

// A record damaged in the middle of its rows: the rows and their CSV go out
// as far as they were read, and the transfer is cut, never ended as if whole.
TEST_F(LinePage, ARowsReadingThatFailsOnTheWayIsCutNeverEndedShort) {
    Make({});
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
        // Rows of 2000 bytes each over many pages, more than SQLite keeps in memory.
        ASSERT_EQ(sqlite3_exec(db,
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < 6000) INSERT INTO loads (run_id, row_number, "
                               "started_at, outcome, exit_status, tries, reason) SELECT 'd', i, "
                               "printf('2026-12-13T%02d:%02d:%02d.000Z', i / 3600, i / 60 % 60, "
                               "i % 60), 'load_failed', 4, 1, printf('%.2000c', 'x') FROM n; "
                               "PRAGMA wal_checkpoint(TRUNCATE)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT pageno FROM dbstat WHERE name = 'loads' AND pagetype "
                                     "= 'leaf' ORDER BY pageno",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        std::vector<std::int64_t> pages;
        while (sqlite3_step(st) == SQLITE_ROW) {
            pages.push_back(sqlite3_column_int64(st, 0));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        ASSERT_GT(pages.size(), 100u);
        std::fstream file(m_path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>((pages[pages.size() / 2] - 1) * 4096));
        const std::string garbage(4096, '\x5A');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // The newest rows are sorted before the first goes out: none does.
    bool whole = true;
    const std::string rows = Body(Ask("/rows", {{"limit", "6000"}}), &whole);
    EXPECT_FALSE(whole);
    EXPECT_NE(rows.find("The record could not be read to its end: the record file " + m_path +
                        " is damaged"),
              std::string::npos)
        << rows.substr(rows.size() - std::min<std::size_t>(rows.size(), 400));
    EXPECT_EQ(rows.find("2026-12-13T00:00:01.000Z"), std::string::npos);
    // Rows in the order of the index go out as they are read.
    whole = true;
    const std::string csv = Body(Ask("/rows.csv"), &whole);
    EXPECT_FALSE(whole);
    EXPECT_NE(csv.find("d,1,2026-12-13T00:00:01.000Z"), std::string::npos)
        << "the rows before the damage went out";
    EXPECT_EQ(csv.find("d,6000,"), std::string::npos) << "and not the last";
}

// One bar for each hour with units, its failed part beside it in another
// colour, on axes labelled with counts and days; the tallest bar reaches a
// line of the count axis.
TEST(LineChart, DrawsABarForEachHourWithUnitsOnLabelledAxes) {
    const record::Period week{"2026-12-06T13:00:00.000Z", "2026-12-13T13:00:00.000Z"};
    const std::vector<record::HourUnits> hours = {
        {"2026-12-06T13", 3, 0},
        {"2026-12-10T07", 7, 2},
        {"2026-12-13T12", 10, 10},
        {"2026-12-13T13", 99, 0},  // the next hour: not the period's
    };
    const std::string svg = web::HoursChart(hours, week);
    static const std::regex kBar(
        R"re(<rect class="units" x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)" height="([0-9.]+)")re");
    std::vector<std::vector<double>> bars;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), kBar); it != std::sregex_iterator();
         ++it) {
        bars.push_back(
            {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    }
    ASSERT_EQ(bars.size(), 3u) << svg;
    EXPECT_LT(bars[0][0], bars[1][0]);
    EXPECT_LT(bars[1][0], bars[2][0]);
    // Heights in proportion to the units: 3, 7 and 10.
    EXPECT_NEAR(bars[1][3] / bars[2][3], 0.7, 0.01);
    EXPECT_NEAR(bars[0][3] / bars[2][3], 0.3, 0.01);
    // 168 hours in the week: the last hour's bar ends at the plot's right edge.
    EXPECT_NEAR(bars[2][0] + (bars[2][0] - bars[0][0]) / 167.0, 56 + 892, 1.0);
    EXPECT_NE(svg.find("<rect class=\"failed\""), std::string::npos);
    EXPECT_NE(svg.find(">10</text>"), std::string::npos) << "the top of the count axis";
    EXPECT_NE(svg.find(">0</text>"), std::string::npos);
    for (const char* day : {">12-07</text>", ">12-10</text>", ">12-13</text>"}) {
        EXPECT_NE(svg.find(day), std::string::npos) << day;
    }
    EXPECT_NE(svg.find("<title>2026-12-10T07:00 UTC: 7 units, 2 failed</title>"),
              std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
