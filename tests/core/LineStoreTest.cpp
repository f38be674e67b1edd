// A line's database against a real PostgreSQL server of the test's own (on a
// Unix socket in a temporary folder). Without the server's programs these
// tests fail: they never skip.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fleet/UnitRecord.h"
#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/Recorder.h"
#include "record/StoredText.h"
#include "support/PgBouncer.h"
#include "support/PgServer.h"

namespace tolvane {
namespace {

using record::HistoryFilter;
using record::HistoryStats;
using record::LineStore;
using record::RecordRow;
using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Runs `sql` through a connection of its own; the first field of the last
// result, or "ERROR: ..." when it fails.
std::string Sql(const std::string& uri, const std::string& sql) {
    PGconn* c = PQconnectdb(uri.c_str());
    std::string out;
    if (PQstatus(c) != CONNECTION_OK) {
        out = std::string("ERROR: ") + PQerrorMessage(c);
    } else {
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            out = std::string("ERROR: ") + PQresultErrorMessage(r);
        } else if (PQntuples(r) > 0 && PQnfields(r) > 0) {
            out = PQgetisnull(r, 0, 0) ? "NULL" : PQgetvalue(r, 0, 0);
        }
        PQclear(r);
    }
    PQfinish(c);
    return out;
}

RecordRow Row(const std::string& run, std::int64_t number, const std::string& startedAt) {
    RecordRow r;
    r.runId = run;
    r.rowNumber = number;
    r.startedAt = startedAt;
    r.endedAt = startedAt;
    r.outcome = "loaded";
    r.tries = 1;
    return r;
}

void ExpectSame(const RecordRow& want, const RecordRow& got) {
    SCOPED_TRACE(want.runId + " row " + std::to_string(want.rowNumber));
    EXPECT_EQ(got.runId, want.runId);
    EXPECT_EQ(got.rowNumber, want.rowNumber);
    EXPECT_EQ(got.startedAt, want.startedAt);
    EXPECT_EQ(got.endedAt, want.endedAt);
    EXPECT_EQ(got.station, want.station);
    EXPECT_EQ(got.operatorName, want.operatorName);
    EXPECT_EQ(got.programVersion, want.programVersion);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.device, want.device);
    EXPECT_EQ(got.adapter, want.adapter);
    EXPECT_EQ(got.adapterSerial, want.adapterSerial);
    EXPECT_EQ(got.unitModel, want.unitModel);
    EXPECT_EQ(got.unitIdentity, want.unitIdentity);
    EXPECT_EQ(got.unitFirmware, want.unitFirmware);
    EXPECT_EQ(got.unitVersion, want.unitVersion);
    EXPECT_EQ(got.unitVersionText, want.unitVersionText);
    EXPECT_EQ(got.fileName, want.fileName);
    EXPECT_EQ(got.fileKind, want.fileKind);
    EXPECT_EQ(got.fileSha256, want.fileSha256);
    EXPECT_EQ(got.fileVersion, want.fileVersion);
    EXPECT_EQ(got.outcome, want.outcome);
    EXPECT_EQ(got.exitStatus, want.exitStatus);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_EQ(got.failedBlock, want.failedBlock);
    EXPECT_EQ(got.blocksWritten, want.blocksWritten);
    EXPECT_EQ(got.blocksSkipped, want.blocksSkipped);
    EXPECT_EQ(got.seconds, want.seconds);
    EXPECT_EQ(got.tries, want.tries);
}

std::vector<std::string> Keys(const std::vector<RecordRow>& rows) {
    std::vector<std::string> keys;
    for (const RecordRow& r : rows) {
        keys.push_back(r.runId + "/" + std::to_string(r.rowNumber));
    }
    return keys;
}

// Every row History gives, in its order; `why` empty when it succeeded.
std::vector<RecordRow> All(LineStore& store, const HistoryFilter& filter, std::string& why) {
    std::vector<RecordRow> rows;
    why.clear();
    if (!store.History(
            filter,
            [&](const RecordRow& r) {
                rows.push_back(r);
                return true;
            },
            why) &&
        why.empty()) {
        why = "History failed without a reason";
    }
    return rows;
}

HistoryStats StatsOf(LineStore& store, const HistoryFilter& filter, std::string& why) {
    HistoryStats stats;
    why.clear();
    if (!store.Stats(filter, stats, why) && why.empty()) {
        why = "Stats failed without a reason";
    }
    return stats;
}

// Inserts rows of which none may be refused.
bool Put(LineStore& store, const std::vector<RecordRow>& rows, std::string& why) {
    std::vector<LineStore::Refusal> refused;
    if (!store.Insert(rows, refused, why)) {
        return false;
    }
    if (!refused.empty()) {
        why = "row " + std::to_string(refused[0].index) + " refused: " + refused[0].reason;
        return false;
    }
    return true;
}

// One server for the process, a database of its own for each test.
class LineDatabase : public ::testing::Test {
  protected:
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        if (!s_server) {
            s_server = std::make_unique<test::PgServer>();
        }
        std::string why;
        ASSERT_TRUE(s_server->Start(why)) << why;
        static int s_count = 0;
        m_db = "line" + std::to_string(++s_count);
        ASSERT_TRUE(s_server->CreateDatabase(m_db, why)) << why;
    }

    static test::PgServer& Server() { return *s_server; }
    std::string Uri() const { return s_server->Uri(m_db); }

    std::string m_db;
    static std::unique_ptr<test::PgServer> s_server;
};
std::unique_ptr<test::PgServer> LineDatabase::s_server;

constexpr int kConnectS = 2;
constexpr int kStatementMs = 5000;

TEST_F(LineDatabase, RowsComeBackFieldForField) {
    RecordRow full = Row("run-A", 1, "2026-12-13T09:41:07.250Z");
    full.endedAt = "2026-12-13T09:41:19.003Z";
    full.station = "bench-3";
    full.operatorName = "zoë";
    full.programVersion = "tolvane-cli 1.5.0";
    full.port = "COM1";
    full.device = "/dev/ttyUSB0";
    full.adapter = "0403:6001 FTDI FT232R";
    full.adapterSerial = "A50285BI";
    full.unitModel = "R15";
    full.unitIdentity = 4294967296;  // beyond 32 bits
    full.unitFirmware = 7;
    full.unitVersion = 1204;
    full.unitVersionText = "V12.04";
    full.fileName = "r15 'new' \"final\"; DROP TABLE loads.bin";
    full.fileKind = "program";
    full.fileSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    full.fileVersion = 1300;
    full.exitStatus = 0;
    full.reason = "";
    full.failedBlock = 0;
    full.blocksWritten = 512;
    full.blocksSkipped = 12;
    full.seconds = 11.753;
    full.tries = 3;

    RecordRow bare = Row("run-A", 2, "2026-12-13T23:59:59.999Z");
    bare.endedAt = "2026-12-14T00:00:00.000Z";
    bare.outcome = "port_not_opened";
    bare.exitStatus = 3;

    RecordRow failed = Row("run-B", 1, "2026-12-14T00:00:00.001Z");
    failed.outcome = "failed";
    failed.exitStatus = 5;
    failed.reason = "no acknowledgement of block 17";
    failed.failedBlock = 17;
    failed.blocksWritten = 16;
    failed.seconds = 0.1;
    failed.unitIdentity = -1;

    RecordRow underWay = Row("run-B", 2, "2026-12-14T00:00:00.002Z");
    underWay.endedAt.reset();
    underWay.outcome = "under_way";

    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    EXPECT_TRUE(store.IsConnected());
    ASSERT_TRUE(Put(store, {failed, underWay, full, bare}, why)) << why;

    const std::vector<RecordRow> rows = All(store, {}, why);
    EXPECT_EQ(why, "");
    ASSERT_EQ(rows.size(), 4U);  // oldest first
    ExpectSame(full, rows[0]);
    ExpectSame(bare, rows[1]);
    ExpectSame(failed, rows[2]);
    ExpectSame(underWay, rows[3]);

    // Stored as NULL and as times, not as text of them.
    EXPECT_EQ(Sql(Uri(), "SELECT count(*) FROM loads WHERE station IS NULL AND port IS NULL"), "3");
    EXPECT_EQ(Sql(Uri(), "SELECT count(*) FROM loads WHERE ended_at IS NULL"), "1");
    EXPECT_EQ(Sql(Uri(),
                  "SELECT ended_at - started_at = interval '1 millisecond' FROM loads "
                  "WHERE run_id = 'run-A' AND row_number = 2"),
              "t");
}

// Digests that share their first 11 digits, and one of all f (no digest
// comes after its prefixes).
constexpr const char* kShaA = "12ffffffa0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566778899aabb";
constexpr const char* kShaB = "12ffffffa0b2c2d3e4f5061728394a5b6c7d8e9f00112233445566778899aabb";
constexpr const char* kShaF = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

TEST_F(LineDatabase, HistoryAndStatsTakeTheRowsOfTheFilter) {
    std::vector<RecordRow> rows;
    const struct {
        const char* startedAt;
        const char* port;
        const char* outcome;
        const char* sha;
    } data[] = {
        {"2026-12-12T23:59:59.999Z", "COM2", "loaded", kShaA},
        {"2026-12-13T00:00:00.000Z", "COM1", "loaded", kShaB},
        {"2026-12-13T10:00:00.000Z", "COM2", "failed", kShaA},
        {"2026-12-13T12:30:00.000Z", nullptr, "port_not_opened", nullptr},
        {"2026-12-14T08:00:00.000Z", "COM1", "loaded", kShaA},
        {"2026-12-14T09:00:00.000Z", "COM3", "loaded", kShaF},
    };
    for (const auto& d : data) {
        RecordRow r = Row("run", static_cast<std::int64_t>(rows.size()) + 1, d.startedAt);
        if (d.port != nullptr) {
            r.port = d.port;
        }
        if (d.sha != nullptr) {
            r.fileSha256 = d.sha;
        }
        r.outcome = d.outcome;
        rows.push_back(r);
    }
    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    ASSERT_TRUE(Put(store, rows, why)) << why;

    const auto filter = [](auto set) {
        HistoryFilter f;
        set(f);
        return f;
    };
    const struct {
        const char* name;
        HistoryFilter filter;
        std::vector<std::string> rows;
    } cases[] = {
        {"all", {}, {"run/1", "run/2", "run/3", "run/4", "run/5", "run/6"}},
        {"one UTC day",
         filter([](HistoryFilter& f) {
             f.since = "2026-12-13T00:00:00.000Z";
             f.until = "2026-12-14T00:00:00.000Z";
         }),
         {"run/2", "run/3", "run/4"}},
        {"since is inclusive, until exclusive",
         filter([](HistoryFilter& f) {
             f.since = "2026-12-13T10:00:00.000Z";
             f.until = "2026-12-13T12:30:00.000Z";
         }),
         {"run/3"}},
        {"port", filter([](HistoryFilter& f) { f.port = "COM1"; }), {"run/2", "run/5"}},
        {"outcome", filter([](HistoryFilter& f) { f.outcome = "failed"; }), {"run/3"}},
        {"the whole digest", filter([](HistoryFilter& f) { f.sha256 = kShaB; }), {"run/2"}},
        {"8 digits",
         filter([](HistoryFilter& f) { f.sha256 = "12ffffff"; }),
         {"run/1", "run/2", "run/3", "run/5"}},
        {"12 digits, as the table shows them",
         filter([](HistoryFilter& f) { f.sha256 = "12ffffffa0b1"; }),
         {"run/1", "run/3", "run/5"}},
        {"a prefix of f only", filter([](HistoryFilter& f) { f.sha256 = "ffffffff"; }), {"run/6"}},
        {"a prefix nothing has", filter([](HistoryFilter& f) { f.sha256 = "12fffffe"; }), {}},
        {"the newest two, oldest first",
         filter([](HistoryFilter& f) { f.limit = 2; }),
         {"run/5", "run/6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Keys(All(store, c.filter, why)), c.rows);
        EXPECT_EQ(why, "");
    }

    const HistoryStats all = StatsOf(store, {}, why);
    EXPECT_EQ(why, "");
    EXPECT_EQ(all.rows, 6);
    const auto counts = [](const std::vector<HistoryStats::Count>& v) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& c : v) {
            out.emplace_back(c.key, c.rows);
        }
        return out;
    };
    using Counts = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(counts(all.perOutcome),
              (Counts{{"loaded", 4}, {"failed", 1}, {"port_not_opened", 1}}));
    EXPECT_EQ(counts(all.perPort), (Counts{{"", 1}, {"COM1", 2}, {"COM2", 2}, {"COM3", 1}}));
    EXPECT_EQ(counts(all.perDay),
              (Counts{{"2026-12-12", 1}, {"2026-12-13", 3}, {"2026-12-14", 2}}));
    const HistoryStats one = StatsOf(store, filter([](HistoryFilter& f) { f.port = "COM2"; }), why);
    EXPECT_EQ(one.rows, 2);
    EXPECT_EQ(counts(one.perOutcome), (Counts{{"failed", 1}, {"loaded", 1}}));
}

TEST_F(LineDatabase, TheSameRowsTwiceStayOnceAsFirstWritten) {
    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    RecordRow first = Row("run", 1, "2026-12-13T09:00:00.000Z");
    RecordRow second = Row("run", 2, "2026-12-13T09:01:00.000Z");
    ASSERT_TRUE(Put(store, {first, second}, why)) << why;

    RecordRow again = first;
    again.outcome = "failed";
    RecordRow third = Row("run", 3, "2026-12-13T09:02:00.000Z");
    ASSERT_TRUE(Put(store, {again, second, third}, why)) << why;
    ASSERT_TRUE(Put(store, {first, second, third}, why)) << why;

    const std::vector<RecordRow> rows = All(store, {}, why);
    EXPECT_EQ(Keys(rows), (std::vector<std::string>{"run/1", "run/2", "run/3"}));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].outcome, "loaded");
}

TEST_F(LineDatabase, ThreeStationsAtOnceLoseNothing) {
    // Each station inserts its own run and the same shared run, in several
    // transactions, into a database without a schema yet: all three make or
    // check it at the same moment.
    constexpr int kStations = 3;
    constexpr int kRows = 30;
    constexpr int kPerInsert = 7;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int s = 0; s < kStations; ++s) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char go = 0;
            [[maybe_unused]] const auto ignored =
                ::read(start[0], &go, 1);  // until the parent closes
            LineStore store;
            std::string why;
            bool ok = store.Connect(Uri(), kConnectS, kStatementMs, why);
            std::vector<RecordRow> batch;
            for (int i = 1; ok && i <= kRows; ++i) {
                batch.push_back(Row("station-" + std::to_string(s), i, "2026-12-13T09:00:00.000Z"));
                batch.push_back(Row("shared", i, "2026-12-13T10:00:00.000Z"));
                if (batch.size() >= kPerInsert || i == kRows) {
                    ok = Put(store, batch, why);
                    batch.clear();
                }
            }
            if (!ok) {
                std::fprintf(stderr, "station %d: %s\n", s, why.c_str());
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "station process " << pid;
    }

    LineStore reader;
    std::string why;
    ASSERT_TRUE(reader.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    const std::vector<std::string> keys = Keys(All(reader, {}, why));
    const std::set<std::string> distinct(keys.begin(), keys.end());
    EXPECT_EQ(keys.size(), static_cast<std::size_t>((kStations + 1) * kRows));
    EXPECT_EQ(distinct.size(), keys.size());
    EXPECT_EQ(Sql(Uri(), "SELECT string_agg(version::text, ',') FROM tolvane_schema"), "4");
}

TEST_F(LineDatabase, ConnectFailsWithinItsBoundWithAReason) {
    // A loopback port that nobody listens on, and one that takes the
    // connection but never answers.
    const auto bound = [](const char* address, bool listening, int& fd) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            (listening && ::listen(fd, 4) != 0)) {
            return 0;
        }
        return static_cast<int>(ntohs(a.sin_port));
    };
    int closedFd = -1;
    int silentFd = -1;
    const int closedPort = bound("127.0.0.2", false, closedFd);
    ::close(closedFd);
    const int silentPort = bound("127.0.0.1", true, silentFd);
    ASSERT_NE(closedPort, 0);
    ASSERT_NE(silentPort, 0);
    test::TempDir empty;

    const struct {
        const char* name;
        std::string uri;
        const char* reason;
    } cases[] = {
        {"wrong password", Server().Uri(m_db, "wrong"), "password authentication failed"},
        {"nothing listens",
         "postgresql://tolvane:secret@127.0.0.2:" + std::to_string(closedPort) + "/tolvane",
         "refused"},
        {"no answer",
         "postgresql://tolvane:secret@127.0.0.1:" + std::to_string(silentPort) +
             "/tolvane?connect_timeout=0",
         "timeout expired"},
        {"no server in the socket folder",
         "postgresql://tolvane:secret@/tolvane?host=" + empty.Path(), "No such file"},
        {"a URI that does not parse", "postgresql://tolvane:secret@[::1/tolvane",
         "postgresql://tolvane:***@[::1/tolvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineStore store;
        std::string why;
        const auto t0 = Clock::now();
        EXPECT_FALSE(store.Connect(c.uri, kConnectS, kStatementMs, why));
        EXPECT_LT(ElapsedMs(t0), kConnectS * 1000 + 1500);
        EXPECT_FALSE(store.IsConnected());
        EXPECT_NE(why.find("cannot connect to the line's database: "), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find("secret"), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        // Later calls say so too, in their bound.
        EXPECT_FALSE(Put(store, {Row("run", 1, "2026-12-13T09:00:00.000Z")}, why));
        EXPECT_FALSE(why.empty());
    }
    ::close(silentFd);
}

TEST_F(LineDatabase, AStatementThatCannotFinishFailsWithinItsBound) {
    constexpr int kShortMs = 300;
    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kShortMs, why)) << why;
    const std::vector<RecordRow> rows = {Row("run", 1, "2026-12-13T09:00:00.000Z")};

    // Another session holds the table: the server cancels the insert.
    PGconn* holder = PQconnectdb(Uri().c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE loads IN ACCESS EXCLUSIVE MODE"));
    auto t0 = Clock::now();
    EXPECT_FALSE(Put(store, rows, why));
    EXPECT_LT(ElapsedMs(t0), 2000);
    EXPECT_NE(why.find("statement timeout"), std::string::npos) << why;
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_TRUE(Put(store, rows, why)) << why;  // the same session goes on

    // The server stops answering altogether: the client gives up.
    Server().Pause();
    t0 = Clock::now();
    EXPECT_FALSE(Put(store, {Row("run", 2, "2026-12-13T09:00:01.000Z")}, why));
    const long waited = ElapsedMs(t0);
    Server().Resume();
    EXPECT_GE(waited, kShortMs);
    EXPECT_LT(waited, kShortMs + 2000 + 1500);
    EXPECT_NE(why.find("did not answer within"), std::string::npos) << why;
    EXPECT_FALSE(store.IsConnected());

    EXPECT_TRUE(Put(store, {Row("run", 2, "2026-12-13T09:00:01.000Z")}, why)) << why;
    EXPECT_EQ(Keys(All(store, {}, why)), (std::vector<std::string>{"run/1", "run/2"}));
}

TEST_F(LineDatabase, AServerStoppedAndStartedAgainTakesTheRowsAfterwards) {
    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    ASSERT_TRUE(Put(store, {Row("run", 1, "2026-12-13T09:00:00.000Z")}, why)) << why;

    ASSERT_TRUE(Server().Stop(why)) << why;
    for (int i = 0; i < 2; ++i) {  // the connection that broke, then a new one that cannot be made
        const auto t0 = Clock::now();
        EXPECT_FALSE(Put(store, {Row("run", 2, "2026-12-13T09:01:00.000Z")}, why));
        EXPECT_LT(ElapsedMs(t0), kConnectS * 1000 + 1500);
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(store.IsConnected());
    }

    ASSERT_TRUE(Server().Start(why)) << why;
    EXPECT_TRUE(Put(store, {Row("run", 2, "2026-12-13T09:01:00.000Z")}, why)) << why;
    EXPECT_EQ(Keys(All(store, {}, why)), (std::vector<std::string>{"run/1", "run/2"}));
}

// The SQL that made the table at schema version 1, as it ran then.
constexpr const char* kVersion1 =
    R"(CREATE TABLE loads ("run_id" text NOT NULL, "row_number" bigint NOT NULL, )"
    R"("started_at" timestamptz NOT NULL, "ended_at" timestamptz NOT NULL, "station" text, )"
    R"("operator" text, "program_version" text, "port" text, "device" text, "adapter" text, )"
    R"("adapter_serial" text, "unit_model" text, "unit_identity" bigint, )"
    R"("unit_firmware" integer, "unit_version" integer, "unit_version_text" text, )"
    R"("file_name" text, "file_kind" text, "file_sha256" text, "file_version" bigint, )"
    R"("outcome" text NOT NULL, "exit_status" integer NOT NULL, "reason" text, )"
    R"("failed_block" bigint, "blocks_written" bigint, "blocks_skipped" bigint, )"
    R"("seconds" double precision, "tries" integer NOT NULL, )"
    R"(PRIMARY KEY (run_id, row_number));)"
    R"(CREATE INDEX loads_started_at ON loads (started_at);)"
    R"(CREATE INDEX loads_file_sha256 ON loads (file_sha256);)"
    R"(CREATE INDEX loads_port ON loads (port);)"
    R"(CREATE TABLE tolvane_schema (version integer); INSERT INTO tolvane_schema VALUES (1);)"
    R"(INSERT INTO loads (run_id, row_number, started_at, ended_at, outcome, exit_status, tries))"
    R"( VALUES ('old', 1, '2026-01-02T03:04:05.006Z', '2026-01-02T03:04:06.007Z', 'loaded', 0, 1))";

// Version 2 as its step left it.
const std::string kVersion2 = std::string(kVersion1) +
                              "; ALTER TABLE loads ALTER COLUMN ended_at DROP NOT NULL;"
                              " UPDATE tolvane_schema SET version = 2";

// Version 3 as its step left it.
const std::string kVersion3 =
    kVersion2 +
    "; CREATE INDEX loads_station ON loads (station, started_at);"
    " CREATE INDEX loads_file_sha256_time ON loads (file_sha256, started_at);"
    " CREATE INDEX loads_period ON loads (started_at, station, port, outcome, file_sha256);"
    " UPDATE tolvane_schema SET version = 3";

TEST_F(LineDatabase, MakesOrUpgradesTheSchemaAndRefusesOneNotItsOwn) {
    // The columns as the server describes them, against the one table of
    // columns: names in order, NOT NULL where required, a type of the kind.
    const std::string columnsSql =
        "SELECT string_agg(column_name || ' ' || data_type || ' ' || is_nullable, ', '"
        " ORDER BY ordinal_position) FROM information_schema.columns"
        " WHERE table_schema = current_schema() AND table_name = 'loads'";
    const auto matchesColumns = [](const std::string& described) {
        std::string expected;
        std::string mismatch;
        std::size_t at = 0;
        for (const auto& c : record::kColumns) {
            const auto end = described.find(", ", at);
            const std::string one = described.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? described.size() : end + 2;
            const char* types[] = {"text", nullptr, nullptr};
            switch (c.kind) {
                case record::ColumnKind::Text:
                    break;
                case record::ColumnKind::Integer:
                    types[0] = "bigint";
                    types[1] = "integer";
                    break;
                case record::ColumnKind::Real:
                    types[0] = "double precision";
                    break;
                case record::ColumnKind::Time:
                    types[0] = "timestamp with time zone";
                    break;
            }
            bool found = false;
            for (const char* t : types) {
                found = found || (t != nullptr && one == std::string(c.name) + " " + t + " " +
                                                             (c.required ? "NO" : "YES"));
            }
            if (!found) {
                mismatch += "[" + std::string(c.name) + ": " + one + "] ";
            }
        }
        if (at < described.size()) {
            mismatch += "[more: " + described.substr(at) + "]";
        }
        return mismatch;
    };
    const std::string indexesSql =
        "SELECT string_agg(substring(indexdef from '\\(.*\\)'), ' '"
        " ORDER BY substring(indexdef from '\\(.*\\)'))"
        " FROM pg_indexes WHERE tablename = 'loads'";
    const std::string versionSql = "SELECT string_agg(version::text, ',') FROM tolvane_schema";
    const std::string rowsSql =
        "SELECT string_agg(run_id || '/' || row_number, ' ' ORDER BY run_id) FROM loads";
    const std::string partitionedSql =
        "SELECT pg_get_partkeydef('loads'::regclass) || ', ' ||"
        " pg_get_expr(relpartbound, oid) FROM pg_class WHERE relname = 'loads_other'";

    const struct {
        const char* name;
        const char* before;   // run as the tests' role in a new database
        const char* refusal;  // nullptr: accepted
        std::string afterSql;
        const char* after;
    } cases[] = {
        {"a new database", "", nullptr, versionSql, "4"},
        {"version 0",
         "CREATE TABLE tolvane_schema (version integer); INSERT INTO tolvane_schema "
         "VALUES (0)",
         nullptr, versionSql, "4"},
        {"version 1 with a row", kVersion1, nullptr, rowsSql, "old/1"},
        {"version 2 with a row", kVersion2.c_str(), nullptr, rowsSql, "old/1"},
        {"version 3 with a row", kVersion3.c_str(), nullptr, rowsSql, "old/1"},
        {"a newer version",
         "CREATE TABLE tolvane_schema (version integer); INSERT INTO tolvane_schema VALUES (5)",
         "newer than this program's (4)",
         "SELECT string_agg(version::text, ',') || ' ' || (to_regclass('loads') IS NULL)"
         " FROM tolvane_schema",
         "5 true"},
        {"another program's loads",
         "CREATE TABLE loads (id integer, what text); "
         "INSERT INTO loads VALUES (1, 'x')",
         "not tolvane's",
         "SELECT (SELECT count(*) FROM loads) || ' ' || (to_regclass('tolvane_schema') IS NULL)",
         "1 true"},
        {"two versions",
         "CREATE TABLE tolvane_schema (version integer); INSERT INTO tolvane_schema VALUES (1), "
         "(1)",
         "does not hold one version", versionSql, "1,1"},
        {"our version, other columns",
         "CREATE TABLE tolvane_schema (version integer); INSERT INTO tolvane_schema VALUES (4);"
         "CREATE TABLE loads (run_id text, row_number bigint)",
         "does not have the columns", columnsSql, "run_id text YES, row_number bigint YES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const std::string db = m_db + "_" + std::to_string(&c - cases);
        ASSERT_TRUE(Server().CreateDatabase(db, why)) << why;
        const std::string uri = Server().Uri(db);
        if (*c.before != '\0') {
            ASSERT_EQ(Sql(uri, c.before), "");
        }
        LineStore store;
        const bool connected = store.Connect(uri, kConnectS, kStatementMs, why);
        EXPECT_EQ(Sql(uri, c.afterSql), c.after);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(connected);
            EXPECT_FALSE(store.IsConnected());
            EXPECT_NE(why.find("the line's database is refused: "), std::string::npos) << why;
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(connected) << why;
        EXPECT_EQ(Sql(uri, versionSql), "4");
        EXPECT_EQ(matchesColumns(Sql(uri, columnsSql)), "");
        EXPECT_EQ(Sql(uri, indexesSql),
                  "(file_sha256, started_at) (run_id, row_number, started_at) "
                  "(started_at, station, port, outcome, file_sha256) (station, started_at)");
        EXPECT_EQ(Sql(uri, partitionedSql), "RANGE (started_at), DEFAULT");
        // A row under way (no end) goes in after the upgrade.
        RecordRow underWay = Row("new", 1, "2026-12-13T09:00:00.000Z");
        underWay.endedAt.reset();
        underWay.outcome = "under_way";
        EXPECT_TRUE(Put(store, {underWay}, why)) << why;
        // A second station finds it as made.
        LineStore again;
        EXPECT_TRUE(again.Connect(uri, kConnectS, kStatementMs, why)) << why;
        EXPECT_EQ(Sql(uri, versionSql), "4");
    }
}

// A day by the server's clock (UTC), `k` days from today, in `format`
// (to_char's: "YYYY-MM-DD", "YYYYMMDD").
std::string ServerDay(const std::string& uri, int k, const char* format = "YYYY-MM-DD") {
    return Sql(uri, "SELECT to_char((now() AT TIME ZONE 'UTC')::date + " + std::to_string(k) +
                        ", '" + format + "')");
}

// Each row's number and the partition that holds it, in the order of the numbers.
constexpr const char* kWhereSql =
    "SELECT string_agg(row_number || ':' || tableoid::regclass, ' ' ORDER BY row_number) "
    "FROM loads";

TEST_F(LineDatabase, EachRowGoesToItsDaysPartitionOrTheDefaultOneAndReadsCrossThem) {
    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    std::vector<std::string> day;  // today and the 5 days after
    std::vector<std::string> part;
    for (int k = 0; k <= 5; ++k) {
        day.push_back(ServerDay(Uri(), k));
        part.push_back("loads_p" + ServerDay(Uri(), k, "YYYYMMDD"));
    }
    std::vector<RecordRow> rows = {
        Row("run", 1, day[0] + "T00:00:00.000Z"),  Row("run", 2, day[0] + "T23:59:59.999Z"),
        Row("run", 3, day[1] + "T00:00:00.000Z"),  Row("run", 4, day[2] + "T12:00:00.000Z"),
        Row("run", 5, "1999-01-01T00:00:00.000Z"),  // a station's clock years off
        Row("run", 6, "2099-06-01T00:00:00.000Z"),
    };
    rows[1].port = "COM2";
    rows[2].port = "COM2";
    rows[2].outcome = "load_failed";
    rows[4].outcome = "load_failed";
    ASSERT_TRUE(Put(store, rows, why)) << why;
    ASSERT_TRUE(Put(store, rows, why)) << why;  // sent again: the same rows, once
    EXPECT_EQ(Sql(Uri(), kWhereSql), "1:" + part[0] + " 2:" + part[0] + " 3:" + part[1] +
                                         " 4:" + part[2] + " 5:loads_other 6:loads_other");

    const auto between = [](const std::string& since, const std::string& until) {
        HistoryFilter f;
        f.since = since + "T00:00:00.000Z";
        f.until = until + "T00:00:00.000Z";
        return f;
    };
    const struct {
        const char* name;
        HistoryFilter filter;
        std::vector<std::string> rows;
    } cases[] = {
        {"all, oldest first", {}, {"run/5", "run/1", "run/2", "run/3", "run/4", "run/6"}},
        {"today", between(day[0], day[1]), {"run/1", "run/2"}},
        {"tomorrow", between(day[1], day[2]), {"run/3"}},
        {"a day of the default partition", between("1999-01-01", "1999-01-02"), {"run/5"}},
        {"across partitions and the default one",
         between(day[2], "2100-01-01"),
         {"run/4", "run/6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Keys(All(store, c.filter, why)), c.rows);
        EXPECT_EQ(why, "");
    }
    const HistoryStats days = StatsOf(store, between(day[0], day[3]), why);
    EXPECT_EQ(why, "");
    EXPECT_EQ(days.rows, 4);
    ASSERT_EQ(days.perDay.size(), 3U);
    EXPECT_EQ(days.perDay[0].key + " " + std::to_string(days.perDay[0].rows), day[0] + " 2");
    EXPECT_EQ(days.perDay[2].key + " " + std::to_string(days.perDay[2].rows), day[2] + " 1");

    // --stats of any span counts what --history of it shows: spans read a
    // day at a time, the part of a span after today, and spans too long or
    // without a start, read in one pass.
    const auto since = [](const std::string& time) {
        HistoryFilter f;
        f.since = time;
        return f;
    };
    HistoryFilter failedOfSpan = between("1998-12-01", day[2]);  // too many days for one at a time
    failedOfSpan.outcome = "load_failed";
    HistoryFilter com2 = since(day[0] + "T12:00:00.000Z");
    com2.port = "COM2";
    const struct {
        const char* name;
        HistoryFilter filter;
    } spans[] = {
        {"all", {}},
        {"from midday today", since(day[0] + "T12:00:00.000Z")},
        {"from a day of the default partition on", since("1998-12-31T23:00:00.000Z")},
        {"40 days, two statements' worth", between("1998-12-01", "1999-01-10")},
        {"today's second half and tomorrow's first",
         [&] {
             HistoryFilter f = since(day[0] + "T12:00:00.000Z");
             f.until = day[1] + "T12:00:00.000Z";
             return f;
         }()},
        {"to a day long after today", between(day[0], "2100-01-01")},
        {"failures of a span of years", failedOfSpan},
        {"a port from midday today", com2},
    };
    for (const auto& c : spans) {
        SCOPED_TRACE(c.name);
        HistoryStats want;
        std::map<std::string, std::int64_t> outcomes;
        std::map<std::string, std::int64_t> ports;
        std::map<std::string, std::int64_t> perDay;
        for (const RecordRow& r : All(store, c.filter, why)) {
            ++want.rows;
            ++outcomes[r.outcome];
            ++ports[r.port.value_or("")];
            ++perDay[r.startedAt.substr(0, 10)];
        }
        ASSERT_EQ(why, "");
        const HistoryStats got = StatsOf(store, c.filter, why);
        EXPECT_EQ(why, "");
        EXPECT_EQ(got.rows, want.rows);
        const auto text = [](const std::vector<HistoryStats::Count>& v) {
            std::map<std::string, std::int64_t> m;
            for (const auto& count : v) {
                m[count.key] += count.rows;
            }
            return m;
        };
        EXPECT_EQ(text(got.perOutcome), outcomes);
        EXPECT_EQ(text(got.perPort), ports);
        EXPECT_EQ(text(got.perDay), perDay);
        EXPECT_EQ(got.perDay.size(), perDay.size()) << "one count a day";
    }

    // A day whose partition is missing (dropped by hand here): its rows go
    // to the default partition, and move into the day's own partition when
    // the next station that connects makes it.
    ASSERT_EQ(Sql(Uri(), "DROP TABLE " + part[5]), "");
    ASSERT_TRUE(Put(store, {Row("run", 7, day[5] + "T08:00:00.000Z")}, why)) << why;
    EXPECT_EQ(Sql(Uri(), "SELECT tableoid::regclass FROM loads WHERE row_number = 7"),
              "loads_other");
    LineStore next;
    ASSERT_TRUE(next.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    EXPECT_EQ(Sql(Uri(), "SELECT tableoid::regclass FROM loads WHERE row_number = 7"), part[5]);
    EXPECT_EQ(Sql(Uri(), "SELECT count(*) FROM loads"), "7");
    EXPECT_EQ(Keys(All(next, between(day[5], ServerDay(Uri(), 6)), why)),
              (std::vector<std::string>{"run/7"}));
}

TEST_F(LineDatabase, AnUpgradeFromVersion3KeepsEveryRowAndWhoMayReadThem) {
    std::string why;
    const std::string reader = "reader_" + m_db;
    ASSERT_TRUE(Server().Admin("postgres", "CREATE ROLE " + reader, why)) << why;
    const std::string today = ServerDay(Uri(), 0);
    const std::string ahead = ServerDay(Uri(), 3);  // a station's clock ahead
    ASSERT_EQ(Sql(Uri(), kVersion3 +
                             "; INSERT INTO loads (run_id, row_number, started_at, ended_at,"
                             " outcome, exit_status, tries) VALUES"
                             " ('old', 2, '" +
                             today +
                             "T09:00:00Z', NULL, 'under_way', 0, 1),"
                             " ('old', 3, '" +
                             ahead +
                             "T09:00:00Z', NULL, 'loaded', 0, 1),"
                             " ('old', 4, '2031-05-05T05:05:05Z', NULL, 'loaded', 0, 1);"
                             " GRANT SELECT ON loads TO " +
                             reader),
              "");

    LineStore store;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    EXPECT_EQ(Sql(Uri(), "SELECT version FROM tolvane_schema"), "4");
    // The table of before is the partition of everything up to tomorrow;
    // its rows of later days went to theirs.
    EXPECT_EQ(Sql(Uri(), kWhereSql), "1:loads_legacy 2:loads_legacy 3:loads_p" +
                                         ServerDay(Uri(), 3, "YYYYMMDD") + " 4:loads_other");
    EXPECT_EQ(Sql(Uri(),
                  "SET TimeZone = 'UTC'; SELECT pg_get_expr(relpartbound, oid)"
                  " FROM pg_class WHERE relname = 'loads_legacy'"),
              "FOR VALUES FROM (MINVALUE) TO ('" + ServerDay(Uri(), 1) + " 00:00:00+00')");
    EXPECT_EQ(Sql(Uri(), "SELECT has_table_privilege('" + reader + "', 'loads', 'SELECT')"), "t");
    EXPECT_EQ(Keys(All(store, {}, why)),
              (std::vector<std::string>{"old/1", "old/2", "old/3", "old/4"}));
    // Its rows are still there once: a row sent again is not doubled.
    RecordRow again = Row("old", 2, today + "T09:00:00.000Z");
    ASSERT_TRUE(Put(store, {again}, why)) << why;
    EXPECT_EQ(Sql(Uri(), "SELECT count(*) FROM loads"), "4");

    // It holds today: no retention takes it before its whole range has passed.
    std::vector<std::string> retired;
    ASSERT_TRUE(store.RetirePartitions(today, LineStore::Retire::Drop, retired, why)) << why;
    EXPECT_TRUE(retired.empty());
    EXPECT_FALSE(
        store.RetirePartitions(ServerDay(Uri(), 1), LineStore::Retire::Drop, retired, why));
    EXPECT_NE(why.find("later than today"), std::string::npos) << why;
    EXPECT_EQ(Sql(Uri(), "SELECT count(*) FROM loads"), "4");
}

TEST_F(LineDatabase, ARefusedRowIsNamedAndTheRowsAroundItGoIn) {
    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    // A rule of the line's own that a row may break.
    ASSERT_EQ(Sql(Uri(), "ALTER TABLE loads ADD CONSTRAINT known_model CHECK (unit_model <> 'X9')"),
              "");

    RecordRow noDay = Row("run", 2, "2026-02-30T00:00:00.000Z");
    RecordRow unknownModel = Row("run", 4, "2026-12-13T09:00:03.000Z");
    unknownModel.unitModel = "X9";
    RecordRow erased = Row("run", 5, "2026-12-13T09:00:04.000Z");
    erased.unitVersionText = std::string("\xFF\xFF V1\0", 6);
    const std::vector<RecordRow> rows = {Row("run", 1, "2026-12-13T09:00:00.000Z"), noDay,
                                         Row("run", 3, "2026-12-13T09:00:02.000Z"), unknownModel,
                                         erased};
    for (int round = 0; round < 2; ++round) {  // the second: the good ones are there already
        SCOPED_TRACE(round);
        std::vector<LineStore::Refusal> refused;
        ASSERT_TRUE(store.Insert(rows, refused, why)) << why;
        ASSERT_EQ(refused.size(), 2U);
        EXPECT_EQ(refused[0].index, 1U);
        EXPECT_EQ(refused[0].reason,
                  "date/time field value out of range: \"2026-02-30T00:00:00.000Z\"");
        EXPECT_EQ(refused[1].index, 3U);
        // The server names the partition the row would have gone to.
        EXPECT_EQ(refused[1].reason.rfind("new row for relation \"loads_", 0), 0U)
            << refused[1].reason;
        EXPECT_NE(refused[1].reason.find("\" violates check constraint \"known_model\""),
                  std::string::npos)
            << refused[1].reason;
    }
    const std::vector<RecordRow> back = All(store, {}, why);
    EXPECT_EQ(why, "");
    EXPECT_EQ(Keys(back), (std::vector<std::string>{"run/1", "run/3", "run/5"}));
    ASSERT_EQ(back.size(), 3U);
    ASSERT_TRUE(back[2].unitVersionText.has_value());
    EXPECT_EQ(record::OriginalBytes(*back[2].unitVersionText), std::string("\xFF\xFF V1\0", 6));
    // As the station's file keeps it: the stored form goes in as it is, not encoded again.
    RecordRow stored = erased;
    stored.rowNumber = 6;
    stored.unitVersionText = record::StoredText(*erased.unitVersionText);
    ASSERT_TRUE(Put(store, {stored}, why)) << why;
    EXPECT_EQ(Sql(Uri(),
                  "SELECT count(DISTINCT unit_version_text) FROM loads WHERE run_id = 'run' "
                  "AND row_number IN (5, 6)"),
              "1");
}

TEST_F(LineDatabase, HistoryStreamsInPiecesAndAnErrorOnTheWayIsAnError) {
    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    constexpr int kRows = 2500;  // more than one piece of the cursor
    ASSERT_EQ(Sql(Uri(),
                  "INSERT INTO loads (run_id, row_number, started_at, outcome, exit_status, tries) "
                  "SELECT 'bulk', n, timestamptz '2026-12-13 00:00:00+00' + n * interval '1 s', "
                  "'loaded', 0, 1 FROM generate_series(1, " +
                      std::to_string(kRows) + ") n"),
              "");
    std::int64_t seen = 0;
    std::int64_t last = 0;
    bool ordered = true;
    ASSERT_TRUE(store.History(
        {},
        [&](const RecordRow& r) {
            ordered = ordered && r.rowNumber == last + 1;
            last = r.rowNumber;
            ++seen;
            return true;
        },
        why))
        << why;
    EXPECT_EQ(seen, kRows);
    EXPECT_TRUE(ordered);

    // Stopped by the reader: the rest is not read, and the store goes on.
    seen = 0;
    EXPECT_TRUE(store.History(
        {}, [&](const RecordRow&) { return ++seen < 10; }, why))
        << why;
    EXPECT_EQ(seen, 10);

    // The session is ended by the server after the first piece.
    seen = 0;
    const auto endSession = [&] {
        std::string ignored;
        Server().Admin(m_db,
                       "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                       "application_name = 'tolvane' AND datname = current_database()",
                       ignored);
    };
    const bool ok = store.History(
        {},
        [&](const RecordRow&) {
            if (++seen == 1) {
                endSession();
            }
            return true;
        },
        why);
    EXPECT_FALSE(ok);
    EXPECT_LT(seen, kRows);
    EXPECT_NE(why.find("cannot read the line's database: "), std::string::npos) << why;

    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    endSession();
    HistoryStats stats;
    EXPECT_FALSE(store.Stats({}, stats, why));
    EXPECT_NE(why.find("cannot read the line's database: "), std::string::npos) << why;
    EXPECT_EQ(stats.rows, 0);
}

TEST_F(LineDatabase, APasswordComesFromLibpqsOwnPlacesAndIsNeverShown) {
    test::TempDir dir;
    const std::string passfile = dir.Path() + "/pgpass";
    {
        std::ofstream(passfile) << Server().SocketDir() << ":5432:*:tolvane:secret\n";
        ASSERT_EQ(::chmod(passfile.c_str(), 0600), 0);
    }
    const std::string serviceFile = dir.Path() + "/services";
    std::ofstream(serviceFile) << "[line]\nhost=" << Server().SocketDir()
                               << "\nport=5432\nuser=tolvane\ndbname=" << m_db
                               << "\npassfile=" << passfile << "\n";
    const std::string socket = "?host=" + Server().SocketDir() + "&port=5432";
    ::setenv("PGSERVICEFILE", serviceFile.c_str(), 1);
    const struct {
        const char* name;
        std::string uri;
        const char* passfileEnv;  // PGPASSFILE, or nullptr
    } good[] = {
        {"passfile= in the URI", "postgresql://tolvane@/" + m_db + socket + "&passfile=" + passfile,
         nullptr},
        {"PGPASSFILE", "postgresql://tolvane@/" + m_db + socket, passfile.c_str()},
        {"service= with PGSERVICEFILE", "postgresql://?service=line", nullptr},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.name);
        if (c.passfileEnv != nullptr) {
            ::setenv("PGPASSFILE", c.passfileEnv, 1);
        } else {
            ::setenv("PGPASSFILE", (dir.Path() + "/none").c_str(), 1);
        }
        LineStore store;
        std::string why;
        EXPECT_TRUE(store.Connect(c.uri, kConnectS, kStatementMs, why)) << why;
        EXPECT_TRUE(Put(store, {Row(c.name, 1, "2026-12-13T09:00:00.000Z")}, why)) << why;
    }
    ::unsetenv("PGPASSFILE");
    ::unsetenv("PGSERVICEFILE");

    const struct {
        const char* name;
        std::string uri;
        const char* reason;
    } bad[] = {
        {"a wrong password", Server().Uri(m_db, "N0t-the-s3cret"),
         "password authentication failed"},
        {"a URI that does not parse", "postgresql://tolvane:N0t-the-s3cret@[::1/" + m_db,
         "postgresql://tolvane:***@[::1/"},
        {"a password in the query",
         "postgresql://tolvane@/" + m_db + socket + "&password=N0t-the-s3cret&port=notaport",
         "port"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        LineStore store;
        std::string why;
        EXPECT_FALSE(store.Connect(c.uri, kConnectS, kStatementMs, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find("N0t-the-s3cret"), std::string::npos) << why;
        EXPECT_FALSE(Put(store, {Row("run", 1, "2026-12-13T09:00:00.000Z")}, why));
        EXPECT_EQ(why.find("N0t-the-s3cret"), std::string::npos) << why;
    }
}

// Through PgBouncer pooling by transaction, a pool of two server connections
// for each database: a station's store holds a server connection only for
// the length of a transaction, and another client's session may have left
// anything on it. One server and one pooler for the suite, a database of
// its own for each test.
class PooledLine : public ::testing::Test {
  protected:
    static constexpr int kPool = 2;

    static void TearDownTestSuite() {
        s_bouncer.reset();
        s_server.reset();
    }

    void SetUp() override {
        if (!s_server) {
            s_server = std::make_unique<test::PgServer>();
            s_bouncer = std::make_unique<test::PgBouncer>(*s_server);
        }
        std::string why;
        ASSERT_TRUE(s_server->Start(why)) << why;
        ASSERT_TRUE(s_bouncer->Start({kPool, 60}, why)) << why;
        static int s_count = 0;
        m_db = "pooled" + std::to_string(++s_count);
        ASSERT_TRUE(s_server->CreateDatabase(m_db, why)) << why;
    }

    // Through the pooler.
    std::string Uri() const { return s_bouncer->Uri(m_db); }
    // Straight to the server, as its superuser.
    std::string AdminUri() const {
        return "host=" + s_server->SocketDir() + " port=" + std::to_string(s_server->Port()) +
               " dbname=" + m_db + " user=tolvane_admin";
    }

    // The most server connections seen while it watched, every few
    // milliseconds: the pooler's own (SHOW SERVERS) and the server's
    // sessions of the role.
    class Watch {
      public:
        Watch() {
            m_thread = std::thread([this] {
                while (!m_stop) {
                    std::string why;
                    std::string sessions;
                    const int pooled = s_bouncer->ServerConnections(why);
                    s_server->Admin("postgres",
                                    "SELECT count(*) FROM pg_stat_activity WHERE usename = "
                                    "'tolvane' AND backend_type = 'client backend'",
                                    why, &sessions);
                    m_pooled = std::max(m_pooled.load(), pooled);
                    m_sessions = std::max(m_sessions.load(), std::atoi(sessions.c_str()));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        ~Watch() { Stop(); }
        void Stop() {
            m_stop = true;
            if (m_thread.joinable()) {
                m_thread.join();
            }
        }
        int Pooled() const { return m_pooled; }
        int Sessions() const { return m_sessions; }

      private:
        std::atomic<bool> m_stop{false};
        std::atomic<int> m_pooled{0};
        std::atomic<int> m_sessions{0};
        std::thread m_thread;
    };

    std::string m_db;
    static std::unique_ptr<test::PgServer> s_server;
    static std::unique_ptr<test::PgBouncer> s_bouncer;
};
std::unique_ptr<test::PgServer> PooledLine::s_server;
std::unique_ptr<test::PgBouncer> PooledLine::s_bouncer;

// A unit's record as a station fills it after a load.
fleet::UnitRecord LoadedUnit(int slot) {
    fleet::UnitRecord u;
    u.slot = slot;
    u.port.name = u.port.device = u.device = "/dev/ttyUSB" + std::to_string(slot);
    u.adapter = "FT232R USB UART";
    u.adapterChip = "FT232R";
    u.adapterSerial = "A10K" + std::to_string(slot);
    u.unit.connected = true;
    u.unit.name = "R15";
    u.unit.model = 15;
    u.unit.firmware = 3;
    u.unit.version = 5;
    u.unit.versionText = "V5";
    u.unit.identityCode = 0x15000100u + static_cast<std::uint32_t>(slot);
    u.file = "/srv/line/BRNR15M_V6.BIN";
    u.fileSha256 = kShaA;
    u.fileKind = 0;
    u.fileVersion = 6;
    u.tries = 1;
    return u;
}

// Six stations, each a Recorder with its own spool and run, record at once
// through the pool of two. The schema is made through the pooler, every row
// arrives once and in its run's order, --history through the pooler reads
// back what each spool holds, and the server never had more than the pool's
// two connections of the role.
TEST_F(PooledLine, SixStationsThroughAPoolOfTwoRecordEveryRowOnceInOrder) {
    constexpr int kStations = 6;
    constexpr int kRows = 25;
    std::string why;
    {
        LineStore maker;
        ASSERT_TRUE(maker.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    }
    EXPECT_EQ(Sql(Uri(), "SELECT version FROM tolvane_schema"), "4");
    // The order the rows went in, noted by the server itself.
    ASSERT_TRUE(s_server->Admin(
        m_db,
        "CREATE TABLE arrivals (id bigserial PRIMARY KEY, run_id text, row_number bigint);"
        "ALTER TABLE arrivals OWNER TO tolvane;"
        "CREATE FUNCTION note_arrival() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT "
        "INTO arrivals (run_id, row_number) VALUES (NEW.run_id, NEW.row_number); RETURN NULL; "
        "END $$;"
        "CREATE TRIGGER loads_arrival AFTER INSERT ON loads FOR EACH ROW EXECUTE FUNCTION "
        "note_arrival()",
        why))
        << why;

    test::TempDir spools;
    Watch watch;
    std::vector<std::unique_ptr<record::Recorder>> recorders;
    std::vector<std::string> paths;
    for (int s = 0; s < kStations; ++s) {
        recorders.push_back(std::make_unique<record::Recorder>());
        paths.push_back(spools.Path() + "/station" + std::to_string(s) + ".sqlite");
        ASSERT_TRUE(recorders.back()->Open(
            Uri(), paths.back(),
            record::ThisRun("tolvane-cli", "Mia Tarn", "station-" + std::to_string(s)), why))
            << why;
    }
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            for (int i = 0; i < kRows; ++i) {
                fleet::UnitRecord u = LoadedUnit(i % 8);
                u.started = std::chrono::system_clock::now();
                std::string problem;
                EXPECT_TRUE(recorders[s]->Begin(u, problem)) << problem;
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + (s + i) % 4));
                u.ended = std::chrono::system_clock::now();
                u.outcome = fleet::Outcome::Loaded;
                u.status = 0;
                u.report.blocksWritten = 2432;
                u.report.blocksSkipped = 128;
                u.report.bytesOnLine = 330816;
                u.report.sha256 = kShaA;
                u.wallSeconds = 0.004;
                EXPECT_TRUE(recorders[s]->Store(u, problem)) << problem;
            }
        });
    }
    for (std::thread& t : stations) {
        t.join();
    }
    const std::string all = std::to_string(kStations * kRows);
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Sql(Uri(), "SELECT count(*) FROM loads") != all && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& r : recorders) {
        EXPECT_EQ(r->Finish(), 0) << "nothing waits";
    }
    watch.Stop();
    EXPECT_GE(watch.Pooled(), 1);
    EXPECT_LE(watch.Pooled(), kPool);
    EXPECT_LE(watch.Sessions(), kPool) << "the role's sessions on the server: the pooler's only";

    EXPECT_EQ(Sql(Uri(), "SELECT count(*) FROM arrivals"), all) << "each row went in once";
    EXPECT_EQ(Sql(Uri(),
                  "SELECT count(*) FROM (SELECT row_number - lag(row_number) OVER (PARTITION BY "
                  "run_id ORDER BY id) AS step FROM arrivals) AS s WHERE step <> 1"),
              "0")
        << "each run's rows in its order, none left out";

    LineStore reader;
    ASSERT_TRUE(reader.Connect(Uri(), kConnectS, kStatementMs, why)) << why;
    std::map<std::string, RecordRow> line;
    for (RecordRow& r : All(reader, {}, why)) {
        line[r.runId + "/" + std::to_string(r.rowNumber)] = std::move(r);
    }
    EXPECT_EQ(why, "");
    EXPECT_EQ(line.size(), static_cast<std::size_t>(kStations * kRows));
    for (const std::string& path : paths) {
        record::LocalStore spool;
        ASSERT_TRUE(spool.OpenForReading(path, why)) << why;
        int rows = 0;
        ASSERT_TRUE(spool.History(
            {},
            [&](const RecordRow& r) {
                ++rows;
                const auto it = line.find(r.runId + "/" + std::to_string(r.rowNumber));
                EXPECT_NE(it, line.end()) << r.runId << " row " << r.rowNumber;
                if (it != line.end()) {
                    ExpectSame(r, it->second);
                }
                return true;
            },
            why))
            << why;
        EXPECT_EQ(rows, kRows) << path;
    }
}

// Two other clients, each holding one of the pool's two server connections
// at the same moment, leave session settings on both: a time zone far from
// UTC (+13:45) and no statement timeout. The station's store, whichever of
// them it gets, still reads its times in UTC and still has the server end a
// statement past its timeout (the server's own cancel, not the client giving
// up while the statement goes on holding a connection of the pool).
TEST_F(PooledLine, AnotherClientsSessionSettingsReachNeitherTheTimesNorTheTimeout) {
    constexpr int kShortMs = 300;
    LineStore store;
    std::string why;
    ASSERT_TRUE(store.Connect(Uri(), kConnectS, kShortMs, why)) << why;

    PGconn* other[2] = {PQconnectdb(Uri().c_str()), PQconnectdb(Uri().c_str())};
    std::set<std::string> backends;
    for (PGconn* c : other) {
        ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
        PGresult* r = PQexec(c,
                             "BEGIN; SET TimeZone = 'Pacific/Chatham'; SET statement_timeout = 0; "
                             "SELECT pg_backend_pid()");
        ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
        backends.insert(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    EXPECT_EQ(backends.size(), 2u) << "both server connections of the pool";
    for (PGconn* c : other) {
        PQclear(PQexec(c, "COMMIT"));
    }

    // Late in a UTC day: early the next day in the other clients' zone.
    RecordRow late = Row("pooled-run", 1, "2026-12-13T23:30:00.000Z");
    late.endedAt = "2026-12-13T23:31:02.125Z";
    ASSERT_TRUE(Put(store, {late}, why)) << why;
    const std::vector<RecordRow> back = All(store, {}, why);
    ASSERT_EQ(back.size(), 1u) << why;
    ExpectSame(late, back[0]);
    HistoryFilter day;
    day.since = "2026-12-13T00:00:00.000Z";
    day.until = "2026-12-14T00:00:00.000Z";
    const HistoryStats stats = StatsOf(store, day, why);
    EXPECT_EQ(stats.rows, 1) << why;
    ASSERT_EQ(stats.perDay.size(), 1u) << why;
    EXPECT_EQ(stats.perDay[0].key, "2026-12-13");

    PGconn* holder = PQconnectdb(AdminUri().c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE loads IN ACCESS EXCLUSIVE MODE"));
    EXPECT_FALSE(Put(store, {Row("pooled-run", 2, "2026-12-13T23:40:00.000Z")}, why));
    EXPECT_NE(why.find("statement timeout"), std::string::npos) << why;
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    for (PGconn* c : other) {
        PQfinish(c);
    }
    EXPECT_TRUE(Put(store, {Row("pooled-run", 2, "2026-12-13T23:40:00.000Z")}, why)) << why;
    EXPECT_EQ(Keys(All(store, {}, why)),
              (std::vector<std::string>{"pooled-run/1", "pooled-run/2"}));
}

// Across a line's network the rows go encrypted, to the server the line's CA
// vouches for: libpq's own settings (sslmode=verify-full, sslrootcert) in the
// address. A certificate of another CA, or of another name, is refused, and
// the server refuses a connection in the clear.
TEST(LineTls, VerifiesTheServerAndRefusesOneItCannotVouchFor) {
    test::PgServer server;
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    ASSERT_TRUE(server.RequireTls(why)) << why;
    test::TempDir other;
    ASSERT_TRUE(server.MakeOtherCa(other.Path() + "/stranger.crt", why)) << why;
    const std::string port = std::to_string(server.TcpPort());
    auto at = [&](const std::string& host, const std::string& settings) {
        return "postgresql://tolvane:secret@" + host + ":" + port + "/tolvane?" + settings;
    };
    const struct {
        const char* name;
        std::string uri;
        const char* refusal;  // nullptr: connects
    } cases[] = {
        {"the line's CA, the server's name",
         at("localhost", "sslmode=verify-full&sslrootcert=" + server.CaFile()), nullptr},
        {"another CA", at("localhost", "sslmode=verify-full&sslrootcert=" + other.Path() +
                                          "/stranger.crt"),
         "certificate verify failed"},
        {"another name", at("127.0.0.1", "sslmode=verify-full&sslrootcert=" + server.CaFile()),
         "does not match host name"},
        {"in the clear", at("localhost", "sslmode=disable"), "no encryption"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineStore store;
        std::string problem;
        const bool connected = store.Connect(c.uri, kConnectS, kStatementMs, problem);
        EXPECT_EQ(connected, c.refusal == nullptr) << problem;
        if (c.refusal != nullptr) {
            EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
        } else {
            EXPECT_TRUE(Put(store, {Row("tls-run", 1, "2026-12-13T09:00:00.000Z")}, problem))
                << problem;
        }
        EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
    }
}

TEST(LineUri, CheckedByLibpqAndShownWithoutItsPassword) {
    const struct {
        const char* uri;
        bool parses;
        const char* reason;  // a part of the refusal
    } checks[] = {
        {"postgresql://tolvane:secret@db.plant:5432/line", true, ""},
        {"postgresql://tolvane@/line?host=/run/postgresql&passfile=/etc/tolvane/pgpass", true, ""},
        {"postgresql://?service=line", true, ""},
        {"postgresql://u:secret@a:5432,b:5433/line?sslmode=verify-full", true, ""},
        {"postgresql://u:secret@host:notaport/db", false, "port"},
        {"postgresql://u:secret@host:70000/db", false, "port"},
        {"postgresql://u:secret@[::1/db", false, "[::1/db"},
        {"postgresql://u:secret@host/db?nosuchthing=1", false, "nosuchthing"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.uri);
        std::string why;
        EXPECT_EQ(LineStore::CheckUri(c.uri, why), c.parses) << why;
        if (!c.parses) {
            EXPECT_NE(why.find("the line's database URI cannot be read: "), std::string::npos)
                << why;
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_EQ(why.find("secret"), std::string::npos) << why;
        }
    }

    const struct {
        const char* uri;
        const char* shown;
        bool hasPassword;
    } shown[] = {
        {"postgresql://u:secret@host/db", "postgresql://u:***@host/db", true},
        {"postgresql://u:p%40ss@host:5432/db?sslmode=require",
         "postgresql://u:***@host:5432/db?sslmode=require", true},
        {"postgresql://u@host/db?password=secret&sslmode=require",
         "postgresql://u@host/db?password=***&sslmode=require", true},
        {"postgresql://u@host/db?sslmode=require&password=secret",
         "postgresql://u@host/db?sslmode=require&password=***", true},
        {"host=h user=u password='se cret' dbname=d", "host=h user=u password=*** dbname=d", true},
        {"postgresql://u@host/db?passfile=/etc/pgpass",
         "postgresql://u@host/db?passfile=/etc/pgpass", false},
        {"postgresql://host:5432/db", "postgresql://host:5432/db", false},
        {"postgresql://[::1]:5432/db", "postgresql://[::1]:5432/db", false},
    };
    for (const auto& c : shown) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(LineStore::Shown(c.uri), c.shown);
        EXPECT_EQ(LineStore::HasPassword(c.uri), c.hasPassword);
    }
}

}  // namespace
}  // namespace tolvane
