// tolvane-cli --history --serve: the record's page as a browser, a download
// and careless parameters see it, over a station's file and a line's
// database of several stations.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "Output.h"
#include "Process.h"
#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/RecordRow.h"
#include "support/HttpAsk.h"
#include "support/ImageFiles.h"
#include "support/PgServer.h"

namespace tolvane::test {
namespace {

using record::RecordRow;

// Now less `minutes`, in the stored form.
std::string MinutesAgo(int minutes) {
    const std::time_t t = std::time(nullptr) - minutes * 60;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

// Three stations over the last two days: east's COM1 is worn (4 of its 5
// units failed), its COM2 failed once in 5, west's COM1 never; one station's
// name and one file's are markup.
std::vector<RecordRow> Stations() {
    struct Shape {
        const char* station;
        const char* port;
        int failedOf5;  // the first so many of its 5 units failed
    };
    const Shape shapes[] = {{"east", "COM1", 4}, {"east", "COM2", 1}, {"<b>west</b>", "COM1", 0}};
    std::vector<RecordRow> rows;
    for (const Shape& s : shapes) {
        for (int i = 0; i < 5; ++i) {
            RecordRow r;
            r.runId = std::string("run-") + s.station;
            r.rowNumber = static_cast<std::int64_t>(rows.size()) + 1;
            r.startedAt = MinutesAgo(60 + 500 * i + static_cast<int>(rows.size()));
            r.endedAt = r.startedAt;
            r.station = s.station;
            r.port = s.port;
            r.unitModel = "R15";
            r.fileName = "BRNR15M <v6>.BIN";
            r.fileSha256 = std::string(64, 'd');
            r.outcome = i < s.failedOf5 ? "load_failed" : "loaded";
            if (i < s.failedOf5) {
                r.reason = "no answer to block 3";
            }
            r.tries = 1;
            rows.push_back(r);
        }
    }
    return rows;
}

// A served record: the process, and the port its page is on.
struct Served {
    explicit Served(const std::string& target)
        : p(kCli, {"--history", "--serve", "127.0.0.1:0", "--record", target}) {
        WaitFor([&] { return (port = PortOfUrl(p.ErrSoFar())) != 0; }, 20000);
    }
    ~Served() { Stop(SIGINT); }
    // Sends `sig` once and waits for the end; false when it did not come.
    bool Stop(int sig) {
        if (!p.Started() || stopped) {
            return stopped;
        }
        stopped = true;
        ::kill(p.Pid(), sig);
        return p.Wait(30000);
    }
    HttpReply Get(const std::string& target) const { return HttpAsk(port, HttpGet(target)); }
    Process p;
    int port = 0;
    bool stopped = false;
};

class RecordPage : public ::testing::Test {
  protected:
    void SetUp() override {
        record::LocalStore store;
        std::string why;
        ASSERT_TRUE(store.Open(m_record, why)) << why;
        for (const RecordRow& r : Stations()) {
            ASSERT_TRUE(store.Append(r, why)) << why;
        }
    }
    TempDir m_dir;
    std::string m_record = m_dir.Path() + "/record.sqlite";
};

// The download is --history --csv's answer to the same filter, byte for
// byte; a filter that names nothing is a 400 that says why; a stop signal
// ends the server with status 0.
TEST_F(RecordPage, TheRowsDownloadIsHistorysCsvAndABadFilterIsRefused) {
    Served s(m_record);
    ASSERT_NE(s.port, 0) << s.p.ErrSoFar();
    EXPECT_EQ(s.p.ErrSoFar(),
              "tolvane-cli: the record's page: http://127.0.0.1:" + std::to_string(s.port) + "/\n");
    const std::string since = MinutesAgo(24 * 60).substr(0, 10);
    for (const auto& [query, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"?port=COM1&since=" + since, {"-p", "COM1", "--since", since}},
             {"?outcome=load_failed", {"--outcome", "load_failed"}},
             {"", {}},
         }) {
        SCOPED_TRACE(query);
        const HttpReply csv = s.Get("/rows.csv" + query);
        EXPECT_EQ(csv.status, 200) << csv.text;
        EXPECT_TRUE(csv.Whole());
        EXPECT_NE(csv.text.find("Content-Type: text/csv"), std::string::npos) << csv.text;
        std::vector<std::string> history = {"--history", "--csv", "--record", m_record};
        history.insert(history.end(), args.begin(), args.end());
        const RunResult expected = RunProgram(kCli, history);
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_GT(Lines(expected.out).size(), 1u);
        EXPECT_EQ(csv.Body(), expected.out);
    }
    const HttpReply bad = s.Get("/rows?since=2026-02-30&port=COM1");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.Body().find("since &quot;2026-02-30&quot;: 2026-02 has no day 30"),
              std::string::npos)
        << bad.Body();

    ASSERT_TRUE(s.Stop(SIGTERM));
    EXPECT_EQ(s.p.ExitStatus(), 0) << s.p.Err();
}

// A real browser (Debian's Chromium, headless) opens the page: the worn port
// ranks first with its counts, the chart is there as SVG with a bar for
// each hour with units, and a station's name that is markup stays text.
TEST_F(RecordPage, ABrowserSeesTheWornPortFirstAndTheChart) {
    Served s(m_record);
    ASSERT_NE(s.port, 0) << s.p.ErrSoFar();
    TempDir profile;
    const RunResult dom = RunProgram(
        "/usr/bin/chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--user-data-dir=" + profile.Path(), "--dump-dom",
                              "http://127.0.0.1:" + std::to_string(s.port) + "/?days=7"});
    ASSERT_EQ(dom.status, 0) << dom.err;
    static const std::regex kPort(
        R"re(<tr class="port"><td>([0-9]+)</td><td>([^<]*)</td><td><a [^>]*>([^<]*)</a></td><td>([0-9]+)</td><td>([0-9]+)</td><td>([^<]*)</td></tr>)re");
    std::vector<std::string> ranked;
    for (auto it = std::sregex_iterator(dom.out.begin(), dom.out.end(), kPort);
         it != std::sregex_iterator(); ++it) {
        ranked.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " +
                         (*it)[4].str() + "/" + (*it)[5].str() + " " + (*it)[6].str());
    }
    EXPECT_EQ(ranked, (std::vector<std::string>{"1 east COM1 4/5 80.0%", "2 east COM2 1/5 20.0%",
                                                "3 &lt;b&gt;west&lt;/b&gt; COM1 0/5 0.0%"}))
        << dom.out;
    EXPECT_NE(dom.out.find("<svg id=\"hours-chart\""), std::string::npos) << dom.out;
    static const std::regex kBar(R"re(<rect class="units")re");
    const auto bars = std::distance(std::sregex_iterator(dom.out.begin(), dom.out.end(), kBar),
                                    std::sregex_iterator());
    EXPECT_GE(bars, 5) << "a bar for each hour with units";
    EXPECT_LE(bars, 15);
    EXPECT_NE(dom.out.find("BRNR15M &lt;v6&gt;.BIN"), std::string::npos);
    EXPECT_EQ(dom.out.find("<b>west"), std::string::npos);
}

// A line's page reads the line's database and shows its address without the
// password, which is never served nor printed.
TEST(RecordPageOfALine, ShowsTheLinesStationsAndNeverItsPassword) {
    PgServer server;
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    {
        record::LineStore line;
        ASSERT_TRUE(line.Connect(server.Uri(), 5, 5000, why)) << why;
        std::vector<record::LineStore::Refusal> refused;
        ASSERT_TRUE(line.Insert(Stations(), refused, why)) << why;
    }
    Served s(server.Uri());
    ASSERT_NE(s.port, 0) << s.p.ErrSoFar();
    const HttpReply page = s.Get("/");
    EXPECT_EQ(page.status, 200) << page.text;
    EXPECT_NE(page.Body().find("Read from postgresql://tolvane:***@"), std::string::npos)
        << page.Body();
    EXPECT_NE(page.Body().find("<tr class=\"port\"><td>1</td><td>east</td>"), std::string::npos)
        << page.Body();
    const HttpReply rows = s.Get("/rows?outcome=load_failed");
    EXPECT_NE(rows.Body().find("<p id=\"count\">5 rows</p>"), std::string::npos) << rows.Body();
    ASSERT_TRUE(s.Stop(SIGINT));
    EXPECT_EQ(s.p.ExitStatus(), 0) << s.p.Err();
    for (const std::string& served : {page.text, rows.text, s.p.Err()}) {
        EXPECT_EQ(served.find("secret"), std::string::npos) << served;
    }
}

}  // namespace
}  // namespace tolvane::test
