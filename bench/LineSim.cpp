// A line of stations recording into one PostgreSQL database through PgBouncer
// in transaction mode, each station a real Recorder with a spool of its own:
// the rows per second the line offers and the database takes, the server
// connections used, the time from a load's end to its row in the database,
// the CPU and memory each side spends, an outage of the database and how fast
// the spools' backlog drains after it, and at the end the database against
// every spool: nothing lost, nothing twice, each station's rows in its order.
// Figures, and one verdict: the exit status is 1 when a row is missing,
// doubled or out of order, or the pooler held more server connections than
// its pool. Nothing is judged on time.
//
//   tolvane_line_sim [--stations N] [--units K | --units MIN-MAX] [--seconds S]
//                    [--rate X] [--double-rate S] [--peak X] [--outage S] [--outage-wall S]
//                    [--idle S] [--pool P] [--spool-dir DIR] [--workers W]
//
// --seconds S at the line's rate (times --rate), then --double-rate S more
// at --peak X times it (default 2), then the outage and the drain.
// Each unit of a station begins a load (Begin: the row "under way") every
// 36 s / X on average, at a phase of its own, and ends it (Store) 40 to 70 %
// of that period later. The server and the pooler run on this machine, on
// Unix sockets in temporary folders; the server keeps its data durably
// (fsync on), as a line's would. The database `line` has, beside the
// record's own tables, a table `arrivals` that a trigger on `loads` fills
// with the time each row went in: the simulator's own, never the product's.
#include <libpq-fe.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fleet/UnitRecord.h"
#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/Recorder.h"
#include "support/ImageFiles.h"
#include "support/PgBouncer.h"
#include "support/PgServer.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;
using SysClock = std::chrono::system_clock;

constexpr double kBasePeriodS = 36.0;

struct Options {
    int stations = 100;
    int unitsMin = 8;
    int unitsMax = 32;
    double seconds = 60;      // at the line's rate
    double peakS = 0;         // then at a faster pace (--double-rate S)
    double peak = 2;          // that pace, a multiple of the line's rate
    double rate = 1;          // multiplier of the line's rate
    double outageS = 600;     // the line's time the database is away
    double outageWallS = 0;   // the wall time of the outage (0: outageS); less: compressed
    double idleS = 20;
    int pool = 100;
    std::string spoolDir;
    int workers = 0;
};

// ---- /proc -----------------------------------------------------------------

double TicksPerS() {
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return ticks;
}

// The fields of /proc/<path>/stat after the name: [0] is the state, [1] the
// parent, [11..14] utime stime cutime cstime. The name in `comm`.
bool StatFields(const std::string& path, std::vector<long long>& fields, std::string* comm) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return false;
    }
    if (comm != nullptr) {
        *comm = text.substr(open + 1, close - open - 1);
    }
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    rest >> state;
    fields.assign(1, 0);
    long long v = 0;
    while (rest >> v) {
        fields.push_back(v);
    }
    return fields.size() > 15;
}

// CPU seconds of `pid`: its own, and with `children` those of its children,
// ended (cutime, cstime) and live.
double CpuOf(pid_t pid, bool children) {
    if (pid <= 0) {
        return 0;
    }
    std::vector<long long> f;
    if (!StatFields("/proc/" + std::to_string(pid) + "/stat", f, nullptr)) {
        return 0;
    }
    double ticks = static_cast<double>(f[11] + f[12]);
    if (children) {
        // Every live descendant (the server may run under a process that
        // started it: its backends are then grandchildren), and those ended.
        ticks += static_cast<double>(f[13] + f[14]);
        std::map<pid_t, std::pair<pid_t, long long>> procs;  // pid: parent, own ticks
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || name[0] < '0' || name[0] > '9') {
                continue;
            }
            std::vector<long long> g;
            if (StatFields(e.path().string() + "/stat", g, nullptr)) {
                procs[static_cast<pid_t>(std::stoll(name))] = {static_cast<pid_t>(g[1]),
                                                               g[11] + g[12]};
            }
        }
        for (const auto& [p, info] : procs) {
            pid_t up = info.first;
            for (int depth = 0; up > 1 && up != pid && depth < 16; ++depth) {
                const auto it = procs.find(up);
                up = it == procs.end() ? 0 : it->second.first;
            }
            if (up == pid) {
                ticks += static_cast<double>(info.second);
            }
        }
    }
    return ticks / TicksPerS();
}

// CPU seconds of this process's threads, by name.
std::map<std::string, double> ThreadCpu() {
    std::map<std::string, double> by;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::vector<long long> f;
        std::string comm;
        if (StatFields(e.path().string() + "/stat", f, &comm)) {
            by[comm] += static_cast<double>(f[11] + f[12]) / TicksPerS();
        }
    }
    return by;
}

double RssMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return 0;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- the database, as the simulator's administrator sees it ---------------

// A connection of the superuser straight to the server (not through the pooler).
class Admin {
  public:
    Admin(const test::PgServer& server, std::string db) : m_server(server), m_db(std::move(db)) {}
    ~Admin() { Drop(); }
    void Drop() {
        if (m_conn != nullptr) {
            PQfinish(m_conn);
            m_conn = nullptr;
        }
    }
    PGconn* Conn() {
        if (m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK) {
            return m_conn;
        }
        Drop();
        const std::string info = "host=" + m_server.SocketDir() +
                                 " port=" + std::to_string(m_server.Port()) + " dbname=" + m_db +
                                 " user=tolvane_admin connect_timeout=2";
        m_conn = PQconnectdb(info.c_str());
        if (PQstatus(m_conn) != CONNECTION_OK) {
            Drop();
        }
        return m_conn;
    }
    // The first field of `sql`'s answer as a number; -1 when it fails.
    long long Number(const std::string& sql) {
        PGconn* c = Conn();
        if (c == nullptr) {
            return -1;
        }
        PGresult* r = PQexec(c, sql.c_str());
        long long v = -1;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) {
            v = std::atoll(PQgetvalue(r, 0, 0));
        }
        PQclear(r);
        return v;
    }

  private:
    const test::PgServer& m_server;
    std::string m_db;
    PGconn* m_conn = nullptr;
};

// ---- the stations ------------------------------------------------------------

struct RowNote {
    std::int64_t storedNs = 0;  // system clock when Store returned
    std::uint32_t seq = 0;      // the station's Store order, from 1; 0: not stored
};

struct Station {
    int index = 0;
    int units = 0;
    record::RunInfo run;
    std::string spool;
    std::unique_ptr<record::Recorder> recorder;
    std::mutex lock;  // stored, rows
    std::uint32_t stored = 0;
    std::vector<RowNote> rows;  // by row number - 1
};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SysClock::now().time_since_epoch())
        .count();
}

double NowS() {
    return static_cast<double>(NowNs()) / 1e9;
}

const char* const kImageSha = "5b0d3ae1a5e07c3f2a4c6e8d9b1f03a7c5e9d2b4f6a8c0e1d3b5f7a9c2e4d6f8";

// A unit's record as the bench engine fills it after a load of a 320 KiB
// program image through a USB adapter: mostly loaded, some already current,
// a few failed part-way.
fleet::UnitRecord UnitOf(const Station& s, int unit, std::mt19937& rng) {
    fleet::UnitRecord u;
    u.slot = unit;
    u.port.device = "/dev/ttyUSB" + std::to_string(unit);
    u.port.name = u.port.device;
    u.device = u.port.device;
    u.adapter = "FT232R USB UART";
    u.adapterChip = "FT232R";
    char serial[16];
    std::snprintf(serial, sizeof serial, "A%03dK%03d", s.index % 1000, unit);
    u.adapterSerial = serial;
    u.unit.connected = true;
    u.unit.name = "R15";
    u.unit.model = 15;
    u.unit.firmware = 3;
    u.unit.version = 5;
    u.unit.versionText = "V5";
    u.unit.identityCode = 0x15000000u + static_cast<std::uint32_t>(rng() % 0xFFFFFFu);
    u.file = "/srv/line/images/BRNR15M_V6.BIN";
    u.fileSha256 = kImageSha;
    u.fileKind = 0;
    u.fileVersion = 6;
    u.tries = 1;
    return u;
}

void Ended(fleet::UnitRecord& u, std::mt19937& rng, double wallS) {
    const unsigned draw = rng() % 100;
    u.wallSeconds = wallS;
    u.report.imageBytes = 327680;
    u.report.blocksTotal = 2560;
    u.report.sha256 = kImageSha;
    if (draw < 3) {
        u.outcome = fleet::Outcome::AlreadyCurrent;
        u.status = 0;
        return;
    }
    u.report.bytesOnLine = 2432 * 136 + 64;
    if (draw < 5) {
        u.outcome = fleet::Outcome::LoadFailed;
        u.status = 7;
        u.report.failedBlock = 812;
        u.report.blocksWritten = 811;
        u.reason = "no answer to block 812";
        u.tries = 2;
        return;
    }
    u.outcome = fleet::Outcome::Loaded;
    u.status = 0;
    u.report.blocksWritten = 2432;
    u.report.blocksSkipped = 128;
    u.seconds = wallS * 0.9;
}

// ---- the units: a few threads, each pacing the units of its stations -------

struct Shared {
    std::vector<std::unique_ptr<Station>> stations;
    std::atomic<double> speed{1.0};  // the pace, as a multiple of the base rate
    std::atomic<int> speedEpoch{0};
    std::atomic<bool> stopping{false};
    std::atomic<long long> stored{0};
    std::atomic<long long> failures{0};
    std::mutex problemLock;
    std::string firstProblem;
    double periodS = kBasePeriodS;  // at speed 1

    void Problem(const std::string& what) {
        ++failures;
        std::lock_guard lock(problemLock);
        if (firstProblem.empty()) {
            firstProblem = what;
        }
    }
};

struct Event {
    Clock::time_point due;
    int station;
    int unit;
    bool store;
    bool operator>(const Event& o) const { return due > o.due; }
};

struct UnitState {
    std::int64_t row = 0;
    SysClock::time_point started{};
    Clock::time_point begun{};
};

void RunUnits(Shared& sh, int worker, int workers) {
    pthread_setname_np(pthread_self(), "line-unit");
    std::mt19937 rng(static_cast<unsigned>(worker * 7919 + 17));
    std::uniform_real_distribution<double> unit01(0.0, 1.0);
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> queue;
    std::map<std::pair<int, int>, UnitState> state;
    double speed = sh.speed.load();
    int epoch = sh.speedEpoch.load();
    auto period = [&] { return sh.periodS / speed; };
    auto after = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const auto start = Clock::now();
    for (std::size_t i = worker; i < sh.stations.size(); i += workers) {
        for (int k = 0; k < sh.stations[i]->units; ++k) {
            queue.push({start + after(unit01(rng) * period()), static_cast<int>(i), k, false});
        }
    }
    while (!queue.empty()) {
        const bool stopping = sh.stopping.load();
        if (!stopping && sh.speedEpoch.load() != epoch) {
            // A new pace: the loads not yet begun come sooner or later.
            epoch = sh.speedEpoch.load();
            const double ratio = speed / sh.speed.load();
            speed = sh.speed.load();
            const auto now = Clock::now();
            std::vector<Event> all;
            while (!queue.empty()) {
                Event e = queue.top();
                queue.pop();
                if (!e.store && e.due > now) {
                    e.due = now + after(std::chrono::duration<double>(e.due - now).count() * ratio);
                }
                all.push_back(e);
            }
            for (const Event& e : all) {
                queue.push(e);
            }
        }
        Event e = queue.top();
        if (stopping && !e.store) {
            queue.pop();  // no new load; those under way end at once
            continue;
        }
        const auto now = Clock::now();
        if (!stopping && e.due > now) {
            std::this_thread::sleep_until(std::min(e.due, now + std::chrono::milliseconds(100)));
            continue;
        }
        queue.pop();
        Station& s = *sh.stations[e.station];
        UnitState& u = state[{e.station, e.unit}];
        std::string why;
        if (!e.store) {
            fleet::UnitRecord r = UnitOf(s, e.unit, rng);
            r.started = SysClock::now();
            if (!s.recorder->Begin(r, why)) {
                sh.Problem("Begin: " + why);
                queue.push({now + after(period()), e.station, e.unit, false});
                continue;
            }
            u.row = r.recordRow;
            u.started = r.started;
            u.begun = now;
            queue.push({now + after(period() * (0.4 + 0.3 * unit01(rng))), e.station, e.unit,
                        true});
            continue;
        }
        fleet::UnitRecord r = UnitOf(s, e.unit, rng);
        r.recordRow = u.row;
        r.started = u.started;
        r.ended = SysClock::now();
        Ended(r, rng, std::chrono::duration<double>(r.ended - r.started).count());
        {
            std::lock_guard lock(s.lock);
            if (!s.recorder->Store(r, why)) {
                sh.Problem("Store: " + why);
            } else {
                const std::int64_t t = NowNs();
                if (s.rows.size() < static_cast<std::size_t>(u.row)) {
                    s.rows.resize(static_cast<std::size_t>(u.row));
                }
                s.rows[static_cast<std::size_t>(u.row - 1)] = {t, ++s.stored};
                ++sh.stored;
            }
        }
        const auto next = u.begun + after(period() * (0.8 + 0.4 * unit01(rng)));
        queue.push({std::max(next, Clock::now()), e.station, e.unit, false});
    }
}

// ---- the figures of a phase ---------------------------------------------------

struct Mark {
    Clock::time_point at;
    double wallS = 0;
    double server = 0;
    double bouncer = 0;
    double process = 0;
    double feeders = 0;
    double units = 0;
    long long stored = 0;
};

struct Phase {
    std::string name;
    double pace = 1;  // of the line's rate
    Mark from;
    Mark to;
    int maxServerConns = 0;   // pg_stat_activity: the role's client backends
    int maxPooledConns = 0;   // PgBouncer's SHOW SERVERS
};

struct Line {
    Options opt;
    test::PgServer server;
    std::unique_ptr<test::PgBouncer> bouncer;
    std::string uri;
    Shared sh;
    std::mutex phaseLock;
    Phase* phase = nullptr;  // where the samples go
    std::atomic<bool> sampling{true};
    std::atomic<bool> serverDown{false};
    std::atomic<int> overPool{0};
    double lineRate = 0;  // rows per second at speed 1

    Mark Take() {
        Mark m;
        m.at = Clock::now();
        m.wallS = NowS();
        m.server = CpuOf(server.Pid(), true);
        m.bouncer = CpuOf(bouncer->Pid(), false);
        const auto threads = ThreadCpu();
        for (const auto& [name, s] : threads) {
            m.process += s;
            if (name == "line-feed") {
                m.feeders += s;
            } else if (name == "line-unit") {
                m.units += s;
            }
        }
        m.stored = sh.stored.load();
        return m;
    }
};

// Every second: the server connections, from both sides.
void Sample(Line& line) {
    pthread_setname_np(pthread_self(), "line-sample");
    Admin admin(line.server, "postgres");
    while (line.sampling.load()) {
        int pg = -1;
        if (!line.serverDown.load()) {
            pg = static_cast<int>(
                admin.Number("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client "
                             "backend' AND usename = 'tolvane'"));
        } else {
            admin.Drop();
        }
        std::string why;
        const int pooled = line.bouncer->ServerConnections(why);
        {
            std::lock_guard lock(line.phaseLock);
            if (line.phase != nullptr) {
                line.phase->maxServerConns = std::max(line.phase->maxServerConns, pg);
                line.phase->maxPooledConns = std::max(line.phase->maxPooledConns, pooled);
            }
        }
        if (pg > line.opt.pool || pooled > line.opt.pool) {
            ++line.overPool;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void Begin(Line& line, Phase& p, const std::string& name) {
    p.name = name;
    p.pace = line.sh.speed.load();
    p.from = line.Take();
    std::lock_guard lock(line.phaseLock);
    line.phase = &p;
}

void End(Line& line, Phase& p) {
    p.to = line.Take();
    std::lock_guard lock(line.phaseLock);
    line.phase = nullptr;
}

void Sleep(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

double Percentile(std::vector<double>& v, double q) {
    if (v.empty()) {
        return NAN;
    }
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1)));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

// The rows that wait in every spool, as the feeders last counted them.
long long Waiting(Shared& sh) {
    long long n = 0;
    for (const auto& s : sh.stations) {
        n += std::max<std::int64_t>(0, s->recorder->Now().waiting);
    }
    return n;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string v = hasValue ? argv[i + 1] : "";
        auto number = [&](double& out) {
            out = std::atof(v.c_str());
            ++i;
            return hasValue;
        };
        double d = 0;
        if (a == "--stations" && number(d)) {
            o.stations = static_cast<int>(d);
        } else if (a == "--units" && hasValue) {
            const auto dash = v.find('-');
            o.unitsMin = std::atoi(v.c_str());
            o.unitsMax = dash == std::string::npos ? o.unitsMin : std::atoi(v.c_str() + dash + 1);
            ++i;
        } else if (a == "--seconds" && number(o.seconds)) {
        } else if (a == "--double-rate" && number(o.peakS)) {
        } else if (a == "--peak" && number(o.peak)) {
        } else if (a == "--rate" && number(o.rate)) {
        } else if (a == "--outage" && number(o.outageS)) {
        } else if (a == "--outage-wall" && number(o.outageWallS)) {
        } else if (a == "--idle" && number(o.idleS)) {
        } else if (a == "--pool" && number(d)) {
            o.pool = static_cast<int>(d);
        } else if (a == "--workers" && number(d)) {
            o.workers = static_cast<int>(d);
        } else if (a == "--spool-dir" && hasValue) {
            o.spoolDir = v;
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--stations N] [--units K|MIN-MAX] [--seconds S] [--rate X]\n"
                         "  [--double-rate S] [--peak X] [--outage S] [--outage-wall S] [--idle S]\n"
                         "  [--pool P]"
                         " [--spool-dir DIR] [--workers W]\n",
                         argv[0]);
            return false;
        }
    }
    return o.stations > 0 && o.unitsMin > 0 && o.unitsMax >= o.unitsMin && o.rate > 0 &&
           o.pool > 0 && o.peak >= 1;
}

void PrintPhase(const Line& line, const Phase& p, long long arrived, std::vector<double> latency) {
    const double s = std::chrono::duration<double>(p.to.at - p.from.at).count();
    const int n = line.opt.stations;
    const double offered = static_cast<double>(p.to.stored - p.from.stored) / s;
    std::printf("  %s, %.0f s:\n", p.name.c_str(), s);
    std::printf("    rows/s: %.1f offered (pace %.1f), %.1f arrived\n", offered,
                line.lineRate * p.pace, static_cast<double>(arrived) / s);
    std::printf("    load's end to its row in the database: median %.3f s, p99 %.3f s, max %.3f s "
                "(%zu rows)\n",
                Percentile(latency, 0.5), Percentile(latency, 0.99), Percentile(latency, 1.0),
                latency.size());
    std::printf("    server connections: at most %d (pg_stat_activity), %d (PgBouncer's SHOW "
                "SERVERS); pool %d\n",
                p.maxServerConns, p.maxPooledConns, line.opt.pool);
    const double core = 100.0 / s;
    std::printf("    CPU, %% of a core: server %.1f, PgBouncer %.1f, this process %.1f (feeders "
                "%.1f = %.3f a station; units' Begin/Store %.1f)\n",
                (p.to.server - p.from.server) * core, (p.to.bouncer - p.from.bouncer) * core,
                (p.to.process - p.from.process) * core, (p.to.feeders - p.from.feeders) * core,
                (p.to.feeders - p.from.feeders) * core / n, (p.to.units - p.from.units) * core);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a log too
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        return 2;
    }
    if (opt.outageWallS <= 0) {
        opt.outageWallS = opt.outageS;
    }
    auto line = std::make_unique<Line>();
    line->opt = opt;
    Shared& sh = line->sh;
    sh.periodS = kBasePeriodS / opt.rate;
    // The feeders are started by the threads that open the stations and take their name.
    pthread_setname_np(pthread_self(), "line-main");

    test::TempDir spoolTemp;
    const std::string spoolDir = opt.spoolDir.empty() ? spoolTemp.Path() : opt.spoolDir;
    std::filesystem::create_directories(spoolDir);

    std::printf("A line of %d stations, %d to %d units each, one row a unit every %.1f s on "
                "average; PgBouncer in transaction mode, pool of %d server connections.\n",
                opt.stations, opt.unitsMin, opt.unitsMax, sh.periodS, opt.pool);
    std::printf("Build %s; load average at the start %s (other work on this machine counts in "
                "every figure).\n",
#ifdef TOLVANE_BUILD_TYPE
                TOLVANE_BUILD_TYPE,
#else
                "?",
#endif
                LoadAverage().c_str());
    std::fflush(stdout);

    // The server, durable as a line's; the pooler in front of it.
    std::string why;
    line->server.Configure("fsync = on\nfull_page_writes = on\nsynchronous_commit = on\n"
                           "max_connections = " + std::to_string(opt.pool + 20) +
                           "\nshared_buffers = 256MB\nmax_wal_size = 4GB\n");
    if (!line->server.Start(why) || !line->server.CreateDatabase("line", why)) {
        std::fprintf(stderr, "the server: %s\n", why.c_str());
        return 2;
    }
    line->bouncer = std::make_unique<test::PgBouncer>(line->server);
    // Room for every station's connection and for those it gave up on while
    // the server was away, until PgBouncer lets them go (queryWaitS).
    if (!line->bouncer->Start({opt.pool, opt.stations * 8 + 100, 10}, why)) {
        std::fprintf(stderr, "PgBouncer: %s\n", why.c_str());
        return 2;
    }
    line->uri = line->bouncer->Uri("line");
    {
        record::LineStore store;
        if (!store.Connect(line->uri, 5, 5000, why)) {
            std::fprintf(stderr, "the schema: %s\n", why.c_str());
            return 2;
        }
    }
    if (!line->server.Admin(
            "line",
            "CREATE TABLE arrivals (id bigserial PRIMARY KEY, run_id text NOT NULL, row_number "
            "bigint NOT NULL, at timestamptz NOT NULL);"
            "ALTER TABLE arrivals OWNER TO tolvane;"
            "CREATE FUNCTION note_arrival() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "INSERT INTO arrivals (run_id, row_number, at) VALUES (NEW.run_id, NEW.row_number, "
            "clock_timestamp()); RETURN NULL; END $$;"
            "CREATE TRIGGER loads_arrival AFTER INSERT ON loads FOR EACH ROW EXECUTE FUNCTION "
            "note_arrival()",
            why)) {
        std::fprintf(stderr, "the arrivals: %s\n", why.c_str());
        return 2;
    }

    // The stations, each a Recorder with its own spool and run.
    std::mt19937 rng(20261213);
    double units = 0;
    for (int i = 0; i < opt.stations; ++i) {
        auto s = std::make_unique<Station>();
        s->index = i;
        s->units = opt.unitsMin + static_cast<int>(rng() % (opt.unitsMax - opt.unitsMin + 1));
        s->run = record::ThisRun("tolvane-cli", "sim-operator-" + std::to_string(i % 7),
                                 "sim-station-" + std::to_string(i + 1));
        s->spool = spoolDir + "/station-" + std::to_string(i + 1) + ".sqlite";
        if (std::error_code ec; std::filesystem::exists(s->spool, ec)) {
            // Its rows of an earlier run would be sent again and counted.
            std::fprintf(stderr, "%s exists: give --spool-dir an empty folder\n",
                         s->spool.c_str());
            return 2;
        }
        s->recorder = std::make_unique<record::Recorder>();
        units += s->units;
        sh.stations.push_back(std::move(s));
    }
    line->lineRate = units / sh.periodS;
    std::printf("%.0f units: the line's rate %.1f rows/s.\n", units, line->lineRate);
    const double rssBefore = RssMb();
    {
        std::atomic<int> next{0};
        std::vector<std::thread> openers;
        for (int t = 0; t < 8; ++t) {
            openers.emplace_back([&] {
                pthread_setname_np(pthread_self(), "line-feed");
                for (int i = next++; i < opt.stations; i = next++) {
                    Station& s = *sh.stations[i];
                    std::string problem;
                    if (!s.recorder->Open(line->uri, s.spool, s.run, problem)) {
                        sh.Problem("Open " + s.spool + ": " + problem);
                    }
                }
            });
        }
        for (auto& t : openers) {
            t.join();
        }
    }
    if (sh.failures.load() > 0) {
        std::fprintf(stderr, "a station could not open its record: %s\n", sh.firstProblem.c_str());
        return 2;
    }
    std::thread sampler(Sample, std::ref(*line));

    std::vector<Phase> phases;
    phases.reserve(8);
    // No rows: what the feeders cost waiting.
    Sleep(2);
    const double rssOpen = RssMb();
    phases.emplace_back();
    Begin(*line, phases.back(), "idle (no rows)");
    Sleep(opt.idleS);
    End(*line, phases.back());
    const Phase idle = phases.back();

    // The line at its pace.
    const int workers = opt.workers > 0 ? opt.workers : std::clamp(opt.stations / 4, 2, 64);
    std::vector<std::thread> unitThreads;
    for (int w = 0; w < workers; ++w) {
        unitThreads.emplace_back(RunUnits, std::ref(sh), w, workers);
    }
    // The first rows come within a period; the phase begins when every unit has begun.
    Sleep(sh.periodS * 1.2);
    phases.emplace_back();
    Phase& steady = phases.back();
    Begin(*line, steady, "at the line's rate");
    Sleep(opt.seconds);
    End(*line, steady);
    const double rssSteady = RssMb();
    std::size_t bookkeeping = 0;
    for (const auto& s : sh.stations) {
        std::lock_guard lock(s->lock);
        bookkeeping += s->rows.capacity() * sizeof(RowNote);
    }

    Phase* faster = nullptr;
    if (opt.peakS > 0) {
        sh.speed = opt.peak;
        ++sh.speedEpoch;
        Sleep(sh.periodS / opt.peak * 1.2);  // the loads under way at the old pace end
        phases.emplace_back();
        faster = &phases.back();
        char name[64];
        std::snprintf(name, sizeof name, "at %.3g times the line's rate", opt.peak);
        Begin(*line, *faster, name);
        Sleep(opt.peakS);
        End(*line, *faster);
        sh.speed = 1.0;
        ++sh.speedEpoch;
    }

    // The outage: the server stops, the stations go on into their spools.
    double downAt = 0;
    double upAt = 0;
    long long storedDown = 0;
    Phase* drain = nullptr;
    double drainWallEnd = 0;
    if (opt.outageS > 0) {
        // The rows of the phase before reach the server before it stops
        // (their senders gather for 2 s): timed to their arrival, those
        // still waiting would count the outage as their own latency.
        Sleep(5);
        const double compress = opt.outageS / opt.outageWallS;
        downAt = NowS();
        const long long before = sh.stored.load();
        line->serverDown = true;
        if (!line->server.Stop(why)) {
            std::fprintf(stderr, "the server did not stop: %s\n", why.c_str());
        }
        if (compress != 1.0) {
            sh.speed = compress;
            ++sh.speedEpoch;
        }
        Sleep(opt.outageWallS);
        if (compress != 1.0) {
            sh.speed = 1.0;
            ++sh.speedEpoch;
        }
        storedDown = sh.stored.load() - before;
        if (!line->server.Start(why)) {
            std::fprintf(stderr, "the server did not start again: %s\n", why.c_str());
            return 2;
        }
        upAt = NowS();
        line->serverDown = false;
        phases.emplace_back();
        drain = &phases.back();
        Begin(*line, *drain, "after the outage, the line at its pace");
        // Until the backlog is gone (the feeders' own counts), at most 15 minutes.
        const auto limit = Clock::now() + std::chrono::minutes(15);
        Sleep(2);
        while (Clock::now() < limit && Waiting(sh) > opt.stations) {
            Sleep(1);
        }
        Sleep(5);
        drainWallEnd = NowS();
        End(*line, *drain);
    }

    // The end: no new loads, those under way end, every row sent.
    sh.stopping = true;
    for (auto& t : unitThreads) {
        t.join();
    }
    const long long stored = sh.stored.load();
    Admin admin(line->server, "line");
    const auto limit = Clock::now() + std::chrono::minutes(5);
    while (Clock::now() < limit && admin.Number("SELECT count(*) FROM loads") < stored) {
        Sleep(1);
    }
    long long left = 0;
    for (const auto& s : sh.stations) {
        left += s->recorder->Finish();
    }
    line->sampling = false;
    sampler.join();

    // ---- what the database holds, against what the stations stored ----------
    std::unordered_map<std::string, int> byRun;
    for (const auto& s : sh.stations) {
        byRun[s->run.runId] = s->index;
    }
    struct Arrival {
        int station;
        std::int64_t row;
        double at;
    };
    std::vector<Arrival> arrivals;
    long long strangers = 0;
    {
        PGconn* c = admin.Conn();
        PQclear(PQexec(c, "BEGIN; DECLARE a NO SCROLL CURSOR FOR SELECT run_id, row_number, "
                          "extract(epoch FROM at)::float8 FROM arrivals ORDER BY id"));
        for (;;) {
            PGresult* r = PQexec(c, "FETCH 100000 FROM a");
            const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : 0;
            for (int i = 0; i < n; ++i) {
                const auto it = byRun.find(PQgetvalue(r, i, 0));
                if (it == byRun.end()) {
                    ++strangers;
                    continue;
                }
                arrivals.push_back({it->second, std::atoll(PQgetvalue(r, i, 1)),
                                    std::atof(PQgetvalue(r, i, 2))});
            }
            PQclear(r);
            if (n == 0) {
                break;
            }
        }
        PQclear(PQexec(c, "COMMIT"));
    }
    // Each station's rows in its order. The feeder sends the rows that have
    // ended in the order they began (their numbers), so of two rows the one
    // that began first and also ended first must be there first; a row that
    // began first and ended later may come after. Out of order: a row that
    // arrived after one that began and ended after it. For each row in the
    // order of arrival, the latest Store among the rows already there with a
    // higher number (a suffix maximum over the row numbers, a Fenwick tree).
    long long twiceArrived = 0;
    long long outOfOrder = 0;
    long long unknownRows = 0;
    {
        std::vector<std::vector<std::uint8_t>> seen(sh.stations.size());
        std::vector<std::vector<std::uint32_t>> laterMax(sh.stations.size());
        for (std::size_t i = 0; i < sh.stations.size(); ++i) {
            seen[i].assign(sh.stations[i]->rows.size(), 0);
            laterMax[i].assign(sh.stations[i]->rows.size() + 1, 0);
        }
        for (const Arrival& a : arrivals) {
            Station& s = *sh.stations[a.station];
            const auto rows = static_cast<std::int64_t>(s.rows.size());
            if (a.row < 1 || a.row > rows || s.rows[a.row - 1].seq == 0) {
                ++unknownRows;
                continue;
            }
            if (seen[a.station][a.row - 1]++ > 0) {
                ++twiceArrived;
                continue;
            }
            const std::uint32_t seq = s.rows[a.row - 1].seq;
            auto& tree = laterMax[a.station];
            // Rows numbered above a.row are at tree positions 1 .. rows - a.row.
            std::uint32_t above = 0;
            for (std::int64_t k = rows - a.row; k > 0; k -= k & -k) {
                above = std::max(above, tree[k]);
            }
            if (above > seq) {
                ++outOfOrder;
            }
            for (std::int64_t k = rows - a.row + 1; k <= rows; k += k & -k) {
                tree[k] = std::max(tree[k], seq);
            }
        }
    }

    // Every spool's rows against the database's, read back through the pooler
    // as --history reads them.
    struct Seen {
        int inDb = 0;
        std::string ended;
        std::string outcome;
    };
    std::vector<std::unordered_map<std::int64_t, Seen>> db(sh.stations.size());
    long long dbRows = 0;
    long long dbStrangers = 0;
    bool readFailed = false;
    {
        record::LineStore reader;
        if (!reader.Connect(line->uri, 5, 60000, why) ||
            !reader.History(
                {},
                [&](const record::RecordRow& r) {
                    ++dbRows;
                    const auto it = byRun.find(r.runId);
                    if (it == byRun.end()) {
                        ++dbStrangers;
                        return true;
                    }
                    Seen& x = db[it->second][r.rowNumber];
                    ++x.inDb;
                    x.ended = r.endedAt.value_or("");
                    x.outcome = r.outcome;
                    return true;
                },
                why)) {
            std::fprintf(stderr, "reading the line's database: %s\n", why.c_str());
            readFailed = true;
        }
    }
    long long spoolRows = 0;
    long long underWay = 0;
    long long missing = 0;
    long long doubled = 0;
    long long differing = 0;
    long long notInSpool = 0;
    for (const auto& s : sh.stations) {
        record::LocalStore spool;
        std::unordered_map<std::int64_t, bool> mine;
        if (!spool.OpenForReading(s->spool, why) ||
            !spool.History(
                {},
                [&](const record::RecordRow& r) {
                    if (r.outcome == record::kOutcomeUnderWay) {
                        ++underWay;
                        return true;
                    }
                    ++spoolRows;
                    mine[r.rowNumber] = true;
                    const auto it = db[s->index].find(r.rowNumber);
                    if (it == db[s->index].end()) {
                        ++missing;
                    } else {
                        doubled += it->second.inDb > 1 ? 1 : 0;
                        differing += it->second.ended != r.endedAt.value_or("") ||
                                             it->second.outcome != r.outcome
                                         ? 1
                                         : 0;
                    }
                    return true;
                },
                why)) {
            std::fprintf(stderr, "reading %s: %s\n", s->spool.c_str(), why.c_str());
            readFailed = true;
        }
        for (const auto& [row, x] : db[s->index]) {
            notInSpool += mine.count(row) == 0 ? 1 : 0;
        }
    }

    // ---- the figures ---------------------------------------------------------
    std::printf("\nFigures (load average at the end %s):\n", LoadAverage().c_str());
    {
        const double s = std::chrono::duration<double>(idle.to.at - idle.from.at).count();
        std::printf("  idle, %.0f s without rows: feeders' CPU %.4f %% of a core a station "
                    "(this whole process %.4f %%)\n",
                    s, (idle.to.feeders - idle.from.feeders) * 100.0 / s / opt.stations,
                    (idle.to.process - idle.from.process) * 100.0 / s / opt.stations);
        std::printf("  memory: RSS %.1f MB before the stations, %.1f MB open, %.1f MB after the "
                    "steady run: %.3f MB a station (the simulator's own notes of %zu KB taken "
                    "out)\n",
                    rssBefore, rssOpen, rssSteady,
                    (rssSteady - rssBefore - static_cast<double>(bookkeeping) / 1048576.0) /
                        opt.stations,
                    bookkeeping / 1024);
    }
    auto arrivedIn = [&](const Phase& p) {
        long long n = 0;
        for (const Arrival& a : arrivals) {
            n += a.at >= p.from.wallS && a.at < p.to.wallS ? 1 : 0;
        }
        return n;
    };
    auto latencyOf = [&](const Phase& p) {
        std::vector<double> v;
        for (const Arrival& a : arrivals) {
            const RowNote& n = sh.stations[a.station]->rows[a.row - 1];
            const double t = static_cast<double>(n.storedNs) / 1e9;
            if (n.seq != 0 && t >= p.from.wallS && t < p.to.wallS) {
                v.push_back(a.at - t);
            }
        }
        return v;
    };
    for (const Phase& p : phases) {
        if (&p != &phases.front()) {
            PrintPhase(*line, p, arrivedIn(p), latencyOf(p));
        }
    }
    if (opt.outageS > 0) {
        // The backlog: rows stored before the server came back that arrived after.
        long long backlog = 0;
        double lastBacklog = upAt;
        for (const Arrival& a : arrivals) {
            const RowNote& n = sh.stations[a.station]->rows[a.row - 1];
            if (static_cast<double>(n.storedNs) / 1e9 < upAt && a.at >= upAt) {
                ++backlog;
                lastBacklog = std::max(lastBacklog, a.at);
            }
        }
        const double drainS = lastBacklog - upAt;
        std::printf("  outage: the server down %.0f s (%s); %lld rows went into the spools "
                    "meanwhile (%.0f s of the line at its pace)\n",
                    upAt - downAt,
                    opt.outageWallS == opt.outageS
                        ? "in real time"
                        : ("compressed: " + std::to_string(static_cast<int>(opt.outageS)) +
                           " s of rows written " +
                           std::to_string(opt.outageS / opt.outageWallS).substr(0, 4) +
                           " times as fast")
                              .c_str(),
                    storedDown, static_cast<double>(storedDown) / line->lineRate);
        std::printf("  drain: %lld rows of backlog in %.1f s after the server was back, the line "
                    "going on: %.0f rows/s, %.1f x the line's rate%s\n",
                    backlog, drainS, drainS > 0 ? static_cast<double>(backlog) / drainS : 0.0,
                    drainS > 0 ? static_cast<double>(backlog) / drainS / line->lineRate : 0.0,
                    lastBacklog > drainWallEnd ? " (part of it after the line had stopped)" : "");
    }
    const long long lost = missing + (readFailed ? 1 : 0);
    const bool clean = !readFailed && missing == 0 && doubled == 0 && twiceArrived == 0 &&
                       outOfOrder == 0 && notInSpool == 0 && dbStrangers == 0 && strangers == 0 &&
                       unknownRows == 0 && differing == 0 && underWay == 0 &&
                       line->overPool.load() == 0 && sh.failures.load() == 0;
    std::printf("\nThe database against every spool: %lld rows stored by the units, %lld complete "
                "in the spools (%lld under way), %lld in loads, %zu arrivals; %lld still waiting "
                "at the end.\n",
                stored, spoolRows, underWay, dbRows, arrivals.size(), left);
    std::printf("  missing %lld, twice %lld, out of the station's order %lld, in loads but in no "
                "spool %lld, differing %lld; samples above the pool %d; units' record failures "
                "%lld%s%s\n",
                lost, doubled + twiceArrived, outOfOrder, notInSpool + dbStrangers + strangers,
                differing, line->overPool.load(), sh.failures.load(),
                sh.firstProblem.empty() ? "" : ": ", sh.firstProblem.c_str());
    std::printf("%s\n", clean ? "NOTHING LOST, NOTHING TWICE, EVERY STATION IN ITS ORDER"
                              : "FAILED: the record is not whole");
    return clean ? 0 : 1;
}
