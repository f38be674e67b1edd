// A station's page, its state and its metrics, made from the engine's events,
// and the server that serves them, asked as a browser, a scraper and a
// careless or hostile client would ask.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fleet/StationBoard.h"
#include "res/Resource.h"
#include "ui/web/StationSite.h"
#include "ui/web/WebServer.h"
#include "support/HttpAsk.h"

namespace tolvane {
namespace {

using fleet::Outcome;
using fleet::UnitRecord;

UnitRecord Slot(int slot, const std::string& port, const std::string& adapter = "") {
    UnitRecord u;
    u.slot = slot;
    u.port.name = port;
    u.device = "/dev/" + port;
    u.adapter = adapter;
    return u;
}

UnitRecord Ended(int slot, const std::string& port, Outcome outcome) {
    UnitRecord u = Slot(slot, port);
    u.outcome = outcome;
    u.status = outcome == Outcome::Loaded ? 0 : 7;
    u.reason = outcome == Outcome::Loaded ? "" : "no answer to block 3";
    u.ended = std::chrono::system_clock::time_point(std::chrono::seconds(1765620000));
    return u;
}

// A board fed as the engine feeds it, its inner window a silent one.
struct Station {
    fleet::BenchObserver quiet;
    fleet::StationBoard board{quiet};
    web::StationFacts facts{"line-3 <east>", "BRNR15M_V6 <new>.BIN", "1.5.0"};
    web::StationRecord record;
    web::StationSite site{board, facts, [this] { return record; }};
};

// Every text from outside (a unit, an adapter, a file, the station's name)
// reaches the page as text: never as markup, never as a control.
TEST(StationPage, ShowsEveryTextFromOutsideAsTextOnly) {
    Station s;
    s.board.OnStart({Slot(0, "COM1", "Maker \"<b>x</b>\" & co")});
    s.board.OnStatus(0, res::IDC_UNIT, "<script>alert('unit')</script>");
    s.board.OnStatus(0, res::IDC_VERSION, "v\x1b[31m9");
    const std::string page = s.site.Page();
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<b>x"), std::string::npos);
    EXPECT_EQ(page.find("<east>"), std::string::npos);
    EXPECT_EQ(page.find("<new>"), std::string::npos);
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;unit&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("Maker &quot;&lt;b&gt;x&lt;/b&gt;&quot; &amp; co"), std::string::npos);
    EXPECT_NE(page.find("Station <span id=\"station\">line-3 &lt;east&gt;</span>"),
              std::string::npos);
    EXPECT_NE(page.find("Loading BRNR15M_V6 &lt;new&gt;.BIN"), std::string::npos);
    EXPECT_NE(page.find("v\\x1b[31m9"), std::string::npos) << "a control shown as \\xNN";
    // The only script is the program's own file.
    EXPECT_NE(page.find("<script src=\"station.js\"></script>"), std::string::npos);

    const std::string state = s.site.StateJson();
    EXPECT_NE(state.find(R"(<script>alert('unit')</script>)"), std::string::npos)
        << "JSON carries the text; the page's script puts it in as text";
    EXPECT_NE(state.find(R"(v\\x1b[31m9)"), std::string::npos);
    EXPECT_EQ(state.find('\x1b'), std::string::npos);
}

// The rows say what the bench windows say: the same cells, the same counts.
TEST(StationPage, RowsAndCountsFollowTheEvents) {
    Station s;
    s.board.OnStart({Slot(0, "COM1"), Slot(1, "COM2")});
    fleet::Progress p;
    p.text = "Writing Block 40 of 80";
    p.percent = 50;
    s.board.OnProgress(0, p);
    std::string state = s.site.StateJson();
    EXPECT_NE(state.find(R"("port":"COM1","tone":"busy","percent":50)"), std::string::npos)
        << state;
    EXPECT_NE(state.find(R"("Writing Block 40 of 80","50%")"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("under_way":1)"), std::string::npos) << state;

    fleet::BenchSummary sofar;
    s.board.OnDone(0, Ended(0, "COM1", Outcome::Loaded), sofar);
    s.board.OnDone(1, Ended(1, "COM2", Outcome::LoadFailed), sofar);
    state = s.site.StateJson();
    EXPECT_NE(state.find(R"("port":"COM1","tone":"good")"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("port":"COM2","tone":"bad")"), std::string::npos) << state;
    EXPECT_NE(state.find(R"x("failed: the load failed (no answer to block 3)")x"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find(R"("counts_text":"Loaded: 1   Already current: 0   Failed: 1)"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find(R"("under_way":0)"), std::string::npos) << state;
}

// One sample line of the text format: a name, labels, a value.
const std::regex kSample(R"re(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*",?)*\})? (-?[0-9.e+]+|NaN|\+Inf|-Inf)$)re");

// The metrics in Prometheus' text format: each family described once before
// its samples, counters named _total, units in the names, labels escaped.
TEST(StationMetrics, FollowTheTextFormatAndItsNamingConventions) {
    Station s;
    s.record.kept = true;
    s.record.line = true;
    s.record.waiting = 4;
    s.record.setAside = 1;
    s.board.OnStart({Slot(0, "COM1"), Slot(1, "/dev/odd\"port\\")});
    fleet::BenchSummary sofar;
    s.board.OnDone(0, Ended(0, "COM1", Outcome::Loaded), sofar);
    s.board.OnDone(0, Ended(0, "COM1", Outcome::Loaded), sofar);
    s.board.OnDone(1, Ended(1, "/dev/odd\"port\\", Outcome::UnitRefused), sofar);
    const std::string m = s.site.Metrics();

    std::set<std::string> described;
    std::string typeOf;
    std::size_t at = 0;
    while (at < m.size()) {
        const std::size_t end = m.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "every line ends";
        const std::string line = m.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# HELP ", 0) == 0) {
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            typeOf = line.substr(line.rfind(' ') + 1);
            EXPECT_TRUE(described.insert(name).second) << "described twice: " << name;
            EXPECT_EQ(typeOf == "counter", name.size() > 6 && name.ends_with("_total")) << name;
            continue;
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kSample)) << line;
        EXPECT_TRUE(described.count(match[1])) << "a sample before its family: " << line;
    }
    for (const char* line : {
             R"(tolvane_loads_total{station="line-3 <east>",port="COM1",outcome="loaded"} 2)",
             R"(tolvane_loads_total{station="line-3 <east>",port="COM1",outcome="load_failed"} 0)",
             R"(tolvane_loads_total{station="line-3 <east>",port="/dev/odd\"port\\",outcome="unit_refused"} 1)",
             R"(tolvane_record_rows_waiting{station="line-3 <east>"} 4)",
             R"(tolvane_record_rows_set_aside{station="line-3 <east>"} 1)",
             R"(tolvane_units_under_way{station="line-3 <east>"} 0)",
             R"(tolvane_last_load_end_timestamp_seconds{station="line-3 <east>",port="COM1"} 1765620000.000)",
             R"(tolvane_build_info{station="line-3 <east>",version="1.5.0"} 1)",
         }) {
        EXPECT_NE(m.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << m;
    }
}

struct Served {
    Station s;
    web::WebServer server;
    int port = 0;
    explicit Served(const std::string& token = "") {
        s.site.Install(server);
        fleet::ServeAddress at;
        at.port = 0;
        std::string why;
        EXPECT_TRUE(server.Start(at, token, why)) << why;
        port = server.Port();
    }
};

// Malformed, oversized, unknown and hostile requests each get a 4xx; no path
// leaves the program's own pages; nothing is changed by any method.
TEST(StationServer, AnswersEveryBadRequestWithA4xxAndServesOn) {
    Served web;
    web.s.board.OnStart({Slot(0, "COM1")});
    struct Case {
        const char* name;
        std::string request;
        int low, high;  // the status expected, in this range
    };
    const std::vector<Case> cases = {
        {"the page", test::HttpGet("/"), 200, 200},
        {"its state", test::HttpGet("/state.json"), 200, 200},
        {"metrics", test::HttpGet("/metrics"), 200, 200},
        {"a query is no other page", test::HttpGet("/?x=<script>"), 200, 200},
        {"unknown", test::HttpGet("/admin"), 404, 404},
        {"up and out", test::HttpGet("/../../etc/passwd"), 400, 404},
        {"up and out, encoded", test::HttpGet("/%2e%2e/%2e%2e/etc/passwd"), 400, 404},
        {"through a page", test::HttpGet("/station.js/../../../etc/passwd"), 400, 404},
        {"a NUL in the path", test::HttpGet("/station.js%00.html"), 400, 404},
        {"POST", "POST /state.json HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 405, 405},
        {"DELETE", "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405, 405},
        {"PUT", "PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, 405},
        {"a body too large",
         "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'a'),
         400, 499},
        {"a path too long", test::HttpGet("/" + std::string(20000, 'a')), 400, 499},
        {"a header too long", test::HttpGet("/", "X-Long: " + std::string(20000, 'b') + "\r\n"), 400, 499},
        {"not HTTP", "HELLO\r\n\r\n", 400, 499},
        {"a broken request line", "GET\r\n\r\n", 400, 499},
        {"a bad version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", 400, 505},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::HttpReply r = test::HttpAsk(web.port, c.request);
        if (r.status == 0) {
            // Closing the connection without a word is also a refusal; the
            // server must still be there for the next.
            EXPECT_GE(c.low, 400) << "no answer to a good request";
        } else {
            EXPECT_GE(r.status, c.low) << r.text.substr(0, 200);
            EXPECT_LE(r.status, c.high) << r.text.substr(0, 200);
        }
        EXPECT_EQ(r.text.find("root:"), std::string::npos);
    }
    const test::HttpReply head = test::HttpAsk(web.port, "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.text.find("<html"), std::string::npos) << "HEAD has no body";
    const test::HttpReply page = test::HttpAsk(web.port, test::HttpGet("/"));
    EXPECT_NE(page.text.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(page.text.find("X-Content-Type-Options: nosniff"), std::string::npos);
}

// Clients that connect and say nothing, or say it a byte at a time, hold at
// most the server's own threads, each for a bounded time; the next client is
// still answered.
TEST(StationServer, SlowAndSilentClientsDoNotShutOthersOutForLong) {
    Served web;
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(web.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ::send(fd, "GET / HT", 8, MSG_NOSIGNAL);
        }
        idle.push_back(fd);
    }
    // Answered once the read time limit has let the silent ones go.
    const test::HttpReply r = test::HttpAsk(web.port, test::HttpGet("/state.json"), 30000);
    EXPECT_EQ(r.status, 200);
    for (const int fd : idle) {
        ::close(fd);
    }
}

// With a token, nothing is served without it; a browser given it once in the
// address keeps it in a cookie; the token itself is never in a page.
TEST(StationServer, ATokenIsRequiredAndNeverShown) {
    Served web("s3cret-token");
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"none", test::HttpGet("/"), 401},
        {"none, metrics", test::HttpGet("/metrics"), 401},
        {"a wrong one", test::HttpGet("/?token=guess"), 401},
        {"a wrong bearer", test::HttpGet("/", "Authorization: Bearer guess\r\n"), 401},
        {"a longer one", test::HttpGet("/", "Authorization: Bearer s3cret-token-and-more\r\n"), 401},
        {"bearer", test::HttpGet("/metrics", "Authorization: Bearer s3cret-token\r\n"), 200},
        {"cookie", test::HttpGet("/state.json", "Cookie: a=b; tolvane_token=s3cret-token\r\n"), 200},
        {"address", test::HttpGet("/?token=s3cret-token"), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::HttpReply r = test::HttpAsk(web.port, c.request);
        EXPECT_EQ(r.status, c.status) << r.text.substr(0, 300);
        const std::size_t body = r.text.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(r.text.find("s3cret-token", body), std::string::npos) << "never in a body";
    }
    const test::HttpReply r = test::HttpAsk(web.port, test::HttpGet("/?token=s3cret-token"));
    EXPECT_NE(r.text.find("Set-Cookie: tolvane_token=s3cret-token; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos);
}

// --serve's address: a port alone is the loopback's; an address or an IPv6
// one in brackets before it.
TEST(StationServer, ReadsTheServeAddress) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:9100", true, "0.0.0.0", 9100},
        {"[::1]:9100", true, "::1", 9100},
        {"station-7.local:80", true, "station-7.local", 80},
        {"::1:80", false, "", 0},
        {"65536", false, "", 0},
        {"", false, "", 0},
        {"host:", false, "", 0},
        {":80", false, "", 0},
        {"12x", false, "", 0},
        {"a b:80", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fleet::ServeAddress at;
        std::string why;
        EXPECT_EQ(fleet::ParseServeAddress(c.text, at, why), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(at.host, c.host);
            EXPECT_EQ(at.port, c.port);
        } else {
            EXPECT_NE(why.find("--serve"), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace tolvane
