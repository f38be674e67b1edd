// tolvane-cli --serve: a station's page and metrics as a browser, a scraper
// and careless clients see them while simulated units load.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "Output.h"
#include "Process.h"
#include "sim/SimUnit.h"
#include "support/HttpAsk.h"
#include "support/ImageFiles.h"

namespace tolvane::test {
namespace {

// Four units on a station: two that load (slowly enough to be watched), one
// of another model (refused), one whose line goes in the middle of its load.
struct ServedStation {
    ServedStation() {
        ProgramImage shape;
        shape.erasedShare = 0.6;  // about a thousand blocks sent: some seconds a load
        program = MakeProgramImage(shape);
        file = dir.Write("BRNR15M_V6.BIN", program);
        for (int i = 0; i < 4; ++i) {
            sim::UnitConfig c;
            c.ackDelayMs = 4;  // a load of some seconds: its progress can be seen moving
            if (i == 2) {
                c.identityCode = 0x701A365A;  // an R13 unit: the R15 file is not for it
                c.firmware = 150;
            }
            if (i == 3) {
                c.closeAfterBlocks = 30;
                c.linkPath = dir.Path() + "/pulled";
            }
            units.push_back(std::make_unique<sim::SimUnit>(c));
            started = units.back()->Start() && started;
            names.push_back(c.linkPath.empty() ? units.back()->DevicePath() : c.linkPath);
        }
    }
    std::string Ports() const {
        std::string list;
        for (const std::string& n : names) {
            list += (list.empty() ? "" : ",") + n;
        }
        return list;
    }
    // Every unit's run has ended: two loaded, two failed.
    bool AllEnded(const std::string& state) const {
        int ended = 0;
        for (const char* tone : {R"("tone":"good")", R"("tone":"bad")"}) {
            for (std::size_t at = state.find(tone); at != std::string::npos;
                 at = state.find(tone, at + 1)) {
                ++ended;
            }
        }
        return ended == 4;
    }
    TempDir dir;
    std::vector<std::uint8_t> program;
    std::string file;
    std::vector<std::unique_ptr<sim::SimUnit>> units;
    std::vector<std::string> names;
    bool started = true;
};

// The port's object of /state.json, as text.
std::string PortState(const std::string& state, const std::string& port) {
    const std::size_t at = state.find("\"port\":\"" + port + "\"");
    if (at == std::string::npos) {
        return {};
    }
    return state.substr(at, state.find("]}", at) - at);
}

int PercentOf(const std::string& portState) {
    static const std::regex kPercent(R"("percent":(-?[0-9]+))");
    std::smatch m;
    return std::regex_search(portState, m, kPercent) ? std::stoi(m[1]) : -2;
}

// Clients that send what no browser sends, over and over, and some that
// connect and then say nothing, while the station loads.
class CarelessClients {
  public:
    explicit CarelessClients(int port)
        : m_thread([this, port] {
              const std::vector<std::string> requests = {
                  "GARBAGE\r\n\r\n",
                  "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
                  HttpGet("/" + std::string(12000, 'x')),
                  HttpGet("/", "X-Big: " + std::string(12000, 'y') + "\r\n"),
                  HttpGet("/../../../../etc/passwd"),
                  HttpGet("/metrics"),
                  "GET / HT",  // and silence: held until the server's time limit
              };
              for (std::size_t i = 0; !m_stop; ++i) {
                  const HttpReply r = HttpAsk(port, requests[i % requests.size()], 4000);
                  answered += r.status != 0 ? 1 : 0;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~CarelessClients() {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<int> answered{0};

  private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The page follows every port from its first block to its result, the
// metrics count the outcomes by port, nothing of the record's password is
// served, and careless clients cost the loads nothing.
TEST(Serve, AStationsPageAndMetricsFollowItsUnitsWhileCarelessClientsCostThemNothing) {
    ServedStation s;
    ASSERT_TRUE(s.started);
    const std::string spool = s.dir.Path() + "/spool.sqlite";
    Process p(kCli, {"--station", "-p", s.Ports(), "--serve", "127.0.0.1:0", "--station-name",
                     "bench <1>", "--record", "postgresql://station:hunter2@127.0.0.1:1/line",
                     "--record-spool", spool, s.file});
    ASSERT_TRUE(p.Started());
    int port = 0;
    ASSERT_TRUE(WaitFor([&] { return (port = PortOfUrl(p.ErrSoFar())) != 0; }, 20000))
        << p.ErrSoFar();
    CarelessClients careless(port);

    std::map<std::string, std::set<int>> seen;  // the percents each port showed
    std::string state;
    ASSERT_TRUE(WaitFor(
        [&] {
            state = HttpAsk(port, HttpGet("/state.json")).Body();
            for (const std::string& name : s.names) {
                seen[name].insert(PercentOf(PortState(state, name)));
            }
            return s.AllEnded(state);
        },
        60000))
        << state;
    for (const int loaded : {0, 1}) {
        SCOPED_TRACE(s.names[loaded]);
        const std::set<int>& percents = seen[s.names[loaded]];
        const int between = static_cast<int>(std::count_if(percents.begin(), percents.end(),
                                                           [](int v) { return v > 0 && v < 100; }));
        EXPECT_GE(between, 2) << "the progress was seen moving";
        const std::string ps = PortState(state, s.names[loaded]);
        EXPECT_NE(ps.find(R"("tone":"good")"), std::string::npos) << ps;
        EXPECT_NE(ps.find(R"("loaded")"), std::string::npos) << ps;
        EXPECT_EQ(s.units[loaded]->MemoryImage(0, s.program.size()), s.program);
        EXPECT_EQ(s.units[loaded]->Snapshot().badChecksums, 0);
    }
    EXPECT_NE(PortState(state, s.names[2]).find(R"("failed: the file was refused)"),
              std::string::npos)
        << state;
    EXPECT_NE(PortState(state, s.names[3]).find(R"("failed: the load failed)"), std::string::npos)
        << state;
    // The pulled unit's port is gone with it, and the row says so until it comes back.
    EXPECT_TRUE(WaitFor(
        [&] {
            state = HttpAsk(port, HttpGet("/state.json")).Body();
            return PortState(state, s.names[3]).find("port not open; retrying") !=
                   std::string::npos;
        },
        10000))
        << state;
    EXPECT_NE(state.find(R"("counts_text":"Loaded: 2   Already current: 0   Failed: 2)"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find("rows wait"), std::string::npos) << state;

    const std::string metrics = HttpAsk(port, HttpGet("/metrics")).Body();
    for (int i = 0; i < 4; ++i) {
        const std::string outcome = i < 2 ? "loaded" : i == 2 ? "file_refused" : "load_failed";
        EXPECT_NE(metrics.find("tolvane_loads_total{station=\"bench <1>\",port=\"" + s.names[i] +
                               "\",outcome=\"" + outcome + "\"} 1\n"),
                  std::string::npos)
            << metrics;
    }
    const std::string page = HttpAsk(port, HttpGet("/")).Body();
    EXPECT_NE(page.find("Station <span id=\"station\">bench &lt;1&gt;</span>"), std::string::npos);
    for (const std::string& served : {state, metrics, page}) {
        EXPECT_EQ(served.find("hunter2"), std::string::npos) << "no password is ever served";
    }
    EXPECT_GT(careless.answered.load(), 0);

    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(30000));
    EXPECT_EQ(p.Err().find("hunter2"), std::string::npos);
}

// A real browser (Debian's Chromium, headless) opens the page while the units
// load; the DOM its script has drawn shows each port's bar moving and, in
// the end, each port's result in words and colour.
TEST(Serve, ABrowserSeesEachPortsProgressMoveAndItsResult) {
    ServedStation s;
    ASSERT_TRUE(s.started);
    Process p(kCli, {"--station", "-p", s.Ports(), "--serve", "127.0.0.1:0", s.file});
    ASSERT_TRUE(p.Started());
    int port = 0;
    ASSERT_TRUE(WaitFor([&] { return (port = PortOfUrl(p.ErrSoFar())) != 0; }, 20000))
        << p.ErrSoFar();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    TempDir profile;
    // The DOM once the page's script has asked for the state and drawn it.
    auto dom = [&] {
        return RunProgram("/usr/bin/chromium",
                          {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--user-data-dir=" + profile.Path(), "--virtual-time-budget=1500",
                           "--dump-dom", url})
            .out;
    };
    // A row of the board as the browser's DOM has it.
    static const std::regex kRow(
        R"re(<tr id="row-[0-9]+" data-port="([^"]+)" class="tone-([a-z]+)">(.*?)</tr>)re");
    static const std::regex kBar(R"re(<progress([^>]*)>)re");
    static const std::regex kValue(R"re(value="([0-9]+)")re");
    std::map<std::string, std::set<int>> bars;
    std::map<std::string, std::pair<std::string, std::string>> last;  // tone, row's text
    for (int look = 0; look < 60; ++look) {
        const std::string d = dom();
        for (auto it = std::sregex_iterator(d.begin(), d.end(), kRow); it != std::sregex_iterator();
             ++it) {
            const std::string name = (*it)[1];
            const std::string row = (*it)[3];
            std::smatch bar;
            std::smatch value;
            if (std::regex_search(row, bar, kBar)) {
                const std::string attributes = bar[1];
                if (attributes.find("hidden") == std::string::npos &&
                    std::regex_search(attributes, value, kValue)) {
                    bars[name].insert(std::stoi(value[1]));
                }
            }
            last[name] = {(*it)[2], row};
        }
        if (last.size() == 4 && std::all_of(last.begin(), last.end(), [](const auto& kv) {
                return kv.second.first == "good" || kv.second.first == "bad";
            })) {
            break;
        }
    }
    ASSERT_EQ(last.size(), 4u) << "every port has its row";
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(s.names[i]);
        const auto& [tone, row] = last[s.names[i]];
        EXPECT_EQ(tone, i < 2 ? "good" : "bad") << row;
        EXPECT_NE(row.find(i < 2 ? "<span>loaded</span>" : "<span>failed: "), std::string::npos)
            << row;
    }
    for (int i = 0; i < 2; ++i) {
        const std::set<int>& seen = bars[s.names[i]];
        EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 100; }),
                  1)
            << "a bar seen under way on " << s.names[i];
        EXPECT_GE(seen.size(), 2u) << "the bar moved on " << s.names[i];
    }
    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(30000));
}

std::string UrlEncoded(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The values of an instant query's answer, by the value of `label` (empty:
// the one value of a query without labels).
std::map<std::string, double> QueryValues(int port, const std::string& query,
                                          const std::string& label) {
    const std::string body =
        HttpAsk(port, HttpGet("/api/v1/query?query=" + UrlEncoded(query))).Body();
    std::map<std::string, double> values;
    static const std::regex kResult(
        R"re(\{"metric":\{([^}]*)\},"value":\[[0-9.]+,"([^"]+)"\]\})re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), kResult);
         it != std::sregex_iterator(); ++it) {
        std::string key;
        const std::string labels = (*it)[1];
        if (!label.empty()) {
            const std::regex one("\"" + label + "\":\"([^\"]*)\"");
            std::smatch lm;
            if (std::regex_search(labels, lm, one)) {
                key = lm[1];
            }
        }
        values[key] = std::stod((*it)[2]);
    }
    return values;
}

// Debian's Prometheus scrapes a station while its units load; its HTTP API
// then gives the loaded count and the failures by port.
TEST(Serve, PrometheusScrapesAStationAndAnswersByPort) {
    ServedStation s;
    ASSERT_TRUE(s.started);
    Process p(kCli, {"--station", "-p", s.Ports(), "--serve", "127.0.0.1:0", s.file});
    ASSERT_TRUE(p.Started());
    int station = 0;
    ASSERT_TRUE(WaitFor([&] { return (station = PortOfUrl(p.ErrSoFar())) != 0; }, 20000))
        << p.ErrSoFar();
    TempDir data;
    const std::string config = data.Path() + "/prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                             "scrape_configs:\n  - job_name: station\n    static_configs:\n"
                             "      - targets: ['127.0.0.1:"
                          << station << "']\n";
    const int web = FreeLoopbackPort();
    Process prometheus(
        "/usr/bin/prometheus",
        {"--config.file=" + config, "--storage.tsdb.path=" + data.Path() + "/tsdb",
         "--web.listen-address=127.0.0.1:" + std::to_string(web), "--log.level=warn"});
    ASSERT_TRUE(prometheus.Started());
    std::map<std::string, double> loaded;
    ASSERT_TRUE(WaitFor(
        [&] {
            loaded = QueryValues(web, R"(sum(tolvane_loads_total{outcome="loaded"}))", "");
            return loaded.count("") && loaded[""] == 2;
        },
        90000))
        << prometheus.ErrSoFar();
    const std::map<std::string, double> failed = QueryValues(
        web, R"(sum by (port) (tolvane_loads_total{outcome!~"loaded|already_current|identified"}))",
        "port");
    EXPECT_EQ(failed.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(s.names[i]);
        ASSERT_TRUE(failed.count(s.names[i]));
        EXPECT_EQ(failed.at(s.names[i]), i < 2 ? 0 : 1);
    }
    const std::map<std::string, double> up = QueryValues(web, R"(up{job="station"})", "");
    EXPECT_EQ(up.count("") ? up.at("") : -1, 1) << "every scrape read";
    ::kill(prometheus.Pid(), SIGTERM);
    EXPECT_TRUE(prometheus.Wait(30000));
    ::kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.Wait(30000));
}

}  // namespace
}  // namespace tolvane::test
