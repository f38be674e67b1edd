#include "record/LineStore.h"

#if defined(TOLVANE_WITH_LIBPQ)
#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>
#include <type_traits>
#endif

namespace tolvane::record {

#if defined(TOLVANE_WITH_LIBPQ)

namespace {

// libpq is loaded the first time a line's database is used: a run that keeps
// no such record (or none at all) stays without it and the thirty libraries
// it brings (TLS, Kerberos, LDAP), which would double the program's memory.
struct Libpq {
    decltype(&::PQclear) PQclear = nullptr;
    decltype(&::PQconnectdbParams) PQconnectdbParams = nullptr;
    decltype(&::PQconsumeInput) PQconsumeInput = nullptr;
    decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
    decltype(&::PQfinish) PQfinish = nullptr;
    decltype(&::PQflush) PQflush = nullptr;
    decltype(&::PQgetResult) PQgetResult = nullptr;
    decltype(&::PQgetisnull) PQgetisnull = nullptr;
    decltype(&::PQgetlength) PQgetlength = nullptr;
    decltype(&::PQgetvalue) PQgetvalue = nullptr;
    decltype(&::PQisBusy) PQisBusy = nullptr;
    decltype(&::PQntuples) PQntuples = nullptr;
    decltype(&::PQresStatus) PQresStatus = nullptr;
    decltype(&::PQresultErrorField) PQresultErrorField = nullptr;
    decltype(&::PQresultStatus) PQresultStatus = nullptr;
    decltype(&::PQsendQuery) PQsendQuery = nullptr;
    decltype(&::PQsendQueryParams) PQsendQueryParams = nullptr;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
    decltype(&::PQsetnonblocking) PQsetnonblocking = nullptr;
    decltype(&::PQsocket) PQsocket = nullptr;
    decltype(&::PQstatus) PQstatus = nullptr;
    bool loaded = false;
    std::string problem;
};

template <typename F>
bool Resolve(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

const Libpq& Pq() {
    static const Libpq loaded = [] {
        Libpq api;
        void* handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = ::dlerror();
            api.problem = std::string("cannot load the PostgreSQL client library: ") +
                          (error != nullptr ? error : "libpq.so.5");
            return api;
        }
        bool ok = true;
        ok = ok && Resolve(handle, "PQclear", api.PQclear);
        ok = ok && Resolve(handle, "PQconnectdbParams", api.PQconnectdbParams);
        ok = ok && Resolve(handle, "PQconsumeInput", api.PQconsumeInput);
        ok = ok && Resolve(handle, "PQerrorMessage", api.PQerrorMessage);
        ok = ok && Resolve(handle, "PQfinish", api.PQfinish);
        ok = ok && Resolve(handle, "PQflush", api.PQflush);
        ok = ok && Resolve(handle, "PQgetResult", api.PQgetResult);
        ok = ok && Resolve(handle, "PQgetisnull", api.PQgetisnull);
        ok = ok && Resolve(handle, "PQgetlength", api.PQgetlength);
        ok = ok && Resolve(handle, "PQgetvalue", api.PQgetvalue);
        ok = ok && Resolve(handle, "PQisBusy", api.PQisBusy);
        ok = ok && Resolve(handle, "PQntuples", api.PQntuples);
        ok = ok && Resolve(handle, "PQresStatus", api.PQresStatus);
        ok = ok && Resolve(handle, "PQresultErrorField", api.PQresultErrorField);
        ok = ok && Resolve(handle, "PQresultStatus", api.PQresultStatus);
        ok = ok && Resolve(handle, "PQsendQuery", api.PQsendQuery);
        ok = ok && Resolve(handle, "PQsendQueryParams", api.PQsendQueryParams);
        ok = ok && Resolve(handle, "PQsetNoticeProcessor", api.PQsetNoticeProcessor);
        ok = ok && Resolve(handle, "PQsetnonblocking", api.PQsetnonblocking);
        ok = ok && Resolve(handle, "PQsocket", api.PQsocket);
        ok = ok && Resolve(handle, "PQstatus", api.PQstatus);
        api.loaded = ok;
        if (!ok) {
            api.problem =
                "the PostgreSQL client library libpq.so.5 lacks a function it should have";
        }
        return api;
    }();
    return loaded;
}

using Clock = std::chrono::steady_clock;
using Param = std::optional<std::string>;  // nullopt: SQL NULL

// How long an answer may take beyond the session's statement_timeout before
// the server counts as gone (a frozen host, a pulled cable): a server that
// still runs answers with its own timeout error first.
constexpr int kAnswerMarginMs = 2000;
// libpq waits at least 2 s for a connection, whatever is asked.
constexpr int kMinConnectTimeoutS = 2;

// Held (pg_advisory_xact_lock) while the schema is made, checked or upgraded,
// so that stations connecting at the same moment take turns. "TOLVSCHM".
constexpr long long kSchemaLockKey = 0x544F4C565343484DLL;

constexpr const char* kNotConnected = "not connected to the line's database";

// Times go in as ISO 8601 text and come back in UTC with milliseconds.
constexpr const char* kTimeFormat = R"('YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')";

struct ResultFree {
    void operator()(PGresult* r) const { Pq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

void IgnoreNotice(void*, const char*) {}

// libpq's texts span lines ("...failed: FATAL:  password ...\n"): one line,
// single spaces.
std::string OneLine(const char* text) {
    std::string out;
    bool space = false;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        const bool blank = *p == ' ' || *p == '\n' || *p == '\t' || *p == '\r';
        if (blank) {
            space = !out.empty();
        } else {
            if (space) {
                out += ' ';
            }
            space = false;
            out += *p;
        }
    }
    return out;
}

// `uri` as it may be shown: a password in it replaced by "***" (libpq quotes
// a URI it cannot parse whole).
std::string WithoutPassword(const std::string& uri) {
    std::string out = uri;
    const auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto end = out.find_first_of("/?", start);
        const auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
        const auto colon = out.find(':', start);
        if (at != std::string::npos && at >= start && colon < at) {
            out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    for (auto p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
        const auto value = p + 9;
        const auto end = out.find_first_of("& ", value);
        out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
    }
    return out;
}

std::string Hidden(std::string text, const std::string& uri) {
    const std::string shown = WithoutPassword(uri);
    if (!uri.empty() && shown != uri) {
        for (auto p = text.find(uri); p != std::string::npos;
             p = text.find(uri, p + shown.size())) {
            text.replace(p, uri.size(), shown);
        }
    }
    return text;
}

std::string Quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

bool IsTime(const ColumnSpec& c) {
    return std::strncmp(c.postgresType, "timestamptz", 11) == 0;
}

std::string Number(std::int64_t v) {
    return std::to_string(v);
}

std::string Number(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

template <typename T>
Param Optional(const std::optional<T>& v) {
    if (!v) {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return *v;
    } else {
        return Number(*v);
    }
}

// The row's values in the order of kLoadColumns.
std::vector<Param> ParamsOf(const RecordRow& r) {
    std::vector<Param> p = {
        r.runId,
        Number(r.rowNumber),
        r.startedAt,
        r.endedAt,
        r.station,
        r.operatorName,
        r.programVersion,
        r.port,
        r.device,
        r.adapter,
        r.adapterSerial,
        r.unitModel,
        Optional(r.unitIdentity),
        Optional(r.unitFirmware),
        Optional(r.unitVersion),
        r.unitVersionText,
        r.fileName,
        r.fileKind,
        r.fileSha256,
        Optional(r.fileVersion),
        r.outcome,
        Number(std::int64_t{r.exitStatus}),
        r.reason,
        Optional(r.failedBlock),
        Optional(r.blocksWritten),
        Optional(r.blocksSkipped),
        Optional(r.seconds),
        Number(std::int64_t{r.tries}),
    };
    return p;
}
static_assert(std::size(kLoadColumns) == 28, "ParamsOf and RowOf follow kLoadColumns");

// Reads row `i` of a result whose columns are kLoadColumns in order.
class RowReader {
  public:
    RowReader(const PGresult* r, int i) : m_r(r), m_i(i) {}
    std::optional<std::string> Text() {
        const int c = m_c++;
        if (Pq().PQgetisnull(m_r, m_i, c)) {
            return std::nullopt;
        }
        return std::string(Pq().PQgetvalue(m_r, m_i, c), Pq().PQgetlength(m_r, m_i, c));
    }
    std::string Required() { return Text().value_or(std::string()); }
    template <typename T>
    std::optional<T> Num() {
        const auto text = Text();
        if (!text) {
            return std::nullopt;
        }
        T v{};
        std::from_chars(text->data(), text->data() + text->size(), v);
        return v;
    }

  private:
    const PGresult* m_r;
    int m_i;
    int m_c = 0;
};

RecordRow RowOf(const PGresult* res, int i) {
    RowReader in(res, i);
    RecordRow r;
    r.runId = in.Required();
    r.rowNumber = in.Num<std::int64_t>().value_or(0);
    r.startedAt = in.Required();
    r.endedAt = in.Required();
    r.station = in.Text();
    r.operatorName = in.Text();
    r.programVersion = in.Text();
    r.port = in.Text();
    r.device = in.Text();
    r.adapter = in.Text();
    r.adapterSerial = in.Text();
    r.unitModel = in.Text();
    r.unitIdentity = in.Num<std::int64_t>();
    r.unitFirmware = in.Num<std::int64_t>();
    r.unitVersion = in.Num<std::int64_t>();
    r.unitVersionText = in.Text();
    r.fileName = in.Text();
    r.fileKind = in.Text();
    r.fileSha256 = in.Text();
    r.fileVersion = in.Num<std::int64_t>();
    r.outcome = in.Required();
    r.exitStatus = in.Num<int>().value_or(0);
    r.reason = in.Text();
    r.failedBlock = in.Num<std::int64_t>();
    r.blocksWritten = in.Num<std::int64_t>();
    r.blocksSkipped = in.Num<std::int64_t>();
    r.seconds = in.Num<double>();
    r.tries = in.Num<int>().value_or(0);
    return r;
}

std::string LoadsTable() {
    std::string sql = "CREATE TABLE loads (";
    for (const ColumnSpec& c : kLoadColumns) {
        sql += Quoted(c.name) + " " + c.postgresType + ", ";
    }
    sql +=
        "PRIMARY KEY (run_id, row_number));"
        "CREATE INDEX loads_started_at ON loads (started_at);"
        "CREATE INDEX loads_file_sha256 ON loads (file_sha256);"
        "CREATE INDEX loads_port ON loads (port);";
    return sql;
}

// One step of the schema: from version `to` - 1 to `to`, run in the
// transaction that sets the version. A new database starts at 0 and takes
// every step. A later version adds its step here; the steps before it must
// then keep making what their version had.
struct SchemaStep {
    int to;
    std::string (*sql)();
};
constexpr SchemaStep kSchemaSteps[] = {
    {1, LoadsTable},
};
static_assert(std::size(kSchemaSteps) == kSchemaVersion && kSchemaSteps[0].to == 1,
              "one step per version, in order");

std::string InsertStatement() {
    std::string names;
    std::string values;
    int n = 0;
    for (const ColumnSpec& c : kLoadColumns) {
        const std::string sep = n == 0 ? "" : ", ";
        names += sep + Quoted(c.name);
        values += sep + "$" + std::to_string(++n) + (IsTime(c) ? "::timestamptz" : "");
    }
    return "INSERT INTO loads (" + names + ") VALUES (" + values +
           ") ON CONFLICT (run_id, row_number) DO NOTHING";
}

std::string SelectList() {
    std::string list;
    for (const ColumnSpec& c : kLoadColumns) {
        list += list.empty() ? "" : ", ";
        list += IsTime(c)
                    ? "to_char(" + Quoted(c.name) + " AT TIME ZONE 'UTC', " + kTimeFormat + ")"
                    : Quoted(c.name);
    }
    return list;
}

// The WHERE clause of a filter, its values appended to `params`.
std::string Where(const HistoryFilter& f, std::vector<Param>& params) {
    std::string sql;
    const auto add = [&](const char* before, const std::string& value, const char* after) {
        params.emplace_back(value);
        sql += (sql.empty() ? " WHERE " : " AND ") + std::string(before) + "$" +
               std::to_string(params.size()) + after;
    };
    if (f.since) {
        add("started_at >= ", *f.since, "::timestamptz");
    }
    if (f.until) {
        add("started_at < ", *f.until, "::timestamptz");
    }
    if (f.port) {
        add("port = ", *f.port, "");
    }
    if (f.outcome) {
        add("outcome = ", *f.outcome, "");
    }
    if (f.sha256) {
        std::string sha = *f.sha256;  // stored in lower case
        std::transform(sha.begin(), sha.end(), sha.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        add("file_sha256 = ", sha, "");
    }
    return sql;
}

}  // namespace

struct LineStore::Impl {
    PGconn* conn = nullptr;
    std::string uri;
    int connectTimeoutS = kMinConnectTimeoutS;
    int statementTimeoutMs = 1;
    bool refused = false;  // the last Open reached the database and refused its tables

    ~Impl() { Drop(); }

    void Drop() {
        if (conn != nullptr) {
            Pq().PQfinish(conn);
            conn = nullptr;
        }
    }

    bool Live() const { return conn != nullptr && Pq().PQstatus(conn) == CONNECTION_OK; }

    bool Open(std::string& why);
    bool Reopen(std::string& why) {
        if (Live()) {
            return true;
        }
        Drop();
        if (uri.empty()) {
            why = kNotConnected;
            return false;
        }
        return Open(why);
    }
    bool MakeSchema(std::string& why);
    bool Run(const std::string& sql, const std::vector<Param>& params, Result& out,
             std::string& why);
    bool Run(const std::string& sql, std::string& why) {
        Result ignored;
        return Run(sql, {}, ignored, why);
    }
    // Ends an open transaction after a failure, when the connection still can.
    void Abandon() {
        if (Live()) {
            std::string ignored;
            Run("ROLLBACK", ignored);
        }
    }
    bool AwaitAnswer(Clock::time_point deadline, std::string& why);
};

// Waits until the statement sent has been answered in full, or the deadline
// passes (the connection is then dropped).
bool LineStore::Impl::AwaitAnswer(Clock::time_point deadline, std::string& why) {
    for (;;) {
        const int flushed = Pq().PQflush(conn);
        if (flushed < 0) {
            why = "lost the line's database: " + OneLine(Pq().PQerrorMessage(conn));
            return false;
        }
        if (flushed == 0 && !Pq().PQisBusy(conn)) {
            return true;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            why = "the line's database did not answer within " +
                  std::to_string(statementTimeoutMs + kAnswerMarginMs) + " ms";
            return false;
        }
        pollfd p{};
        p.fd = Pq().PQsocket(conn);
        p.events = static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0));
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno != EINTR) {
            why = "lost the line's database: " + std::system_category().message(errno);
            return false;
        }
        if (n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
            !Pq().PQconsumeInput(conn)) {
            why = "lost the line's database: " + OneLine(Pq().PQerrorMessage(conn));
            return false;
        }
    }
}

// Sends `sql` (several statements when there are no parameters) and waits for
// every answer, at most the statement timeout and a margin. `out` is the last
// result; the first error ends it with the server's reason.
bool LineStore::Impl::Run(const std::string& sql, const std::vector<Param>& params, Result& out,
                          std::string& why) {
    out.reset();
    if (conn == nullptr) {
        why = kNotConnected;
        return false;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) {
        values.push_back(p ? p->c_str() : nullptr);
    }
    const int sent =
        params.empty() ? Pq().PQsendQuery(conn, sql.c_str())
                       : Pq().PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()),
                                                nullptr, values.data(), nullptr, nullptr, 0);
    if (sent == 0) {
        why = "lost the line's database: " + OneLine(Pq().PQerrorMessage(conn));
        Drop();
        return false;
    }
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(statementTimeoutMs + kAnswerMarginMs);
    Result failure;
    for (;;) {
        if (!AwaitAnswer(deadline, why)) {
            Drop();
            return false;
        }
        Result r(Pq().PQgetResult(conn));
        if (!r) {
            break;
        }
        const ExecStatusType status = Pq().PQresultStatus(r.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
            status == PGRES_EMPTY_QUERY) {
            out = std::move(r);
        } else if (!failure) {
            failure = std::move(r);
        }
    }
    if (failure) {
        const char* primary = Pq().PQresultErrorField(failure.get(), PG_DIAG_MESSAGE_PRIMARY);
        why = OneLine(primary != nullptr ? primary : Pq().PQerrorMessage(conn));
        if (why.empty()) {
            why = Pq().PQresStatus(Pq().PQresultStatus(failure.get()));
        }
        if (Pq().PQstatus(conn) != CONNECTION_OK) {
            Drop();
        }
        return false;
    }
    return true;
}

bool LineStore::Impl::Open(std::string& why) {
    refused = false;
    if (!Pq().loaded) {
        why = Pq().problem;
        return false;
    }
    const std::string timeout = std::to_string(connectTimeoutS);
    // Keywords after "dbname" override what the URI says.
    const char* keys[] = {"dbname", "connect_timeout", "fallback_application_name",
                          "client_encoding", nullptr};
    const char* values[] = {uri.c_str(), timeout.c_str(), "tolvane", "UTF8", nullptr};
    conn = Pq().PQconnectdbParams(keys, values, 1);
    if (conn == nullptr) {
        why = "cannot connect to the line's database: out of memory";
        return false;
    }
    if (Pq().PQstatus(conn) != CONNECTION_OK) {
        why = "cannot connect to the line's database: " +
              Hidden(OneLine(Pq().PQerrorMessage(conn)), uri);
        Drop();
        return false;
    }
    Pq().PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    if (Pq().PQsetnonblocking(conn, 1) != 0) {
        why = "cannot connect to the line's database: " + OneLine(Pq().PQerrorMessage(conn));
        Drop();
        return false;
    }
    // UTC: dates in filters mean UTC midnight, as in the station's file.
    const std::string session =
        "SET statement_timeout = " + std::to_string(statementTimeoutMs) + "; SET TimeZone = 'UTC'";
    if (!Run(session, why)) {
        why = "cannot set up the session with the line's database: " + why;
        Drop();
        return false;
    }
    if (!MakeSchema(why)) {
        Drop();
        return false;
    }
    return true;
}

// Makes the schema when the database has none, upgrades an older one, and
// refuses (touching nothing) a newer one or tables that are not ours, all in
// one transaction under the schema lock.
bool LineStore::Impl::MakeSchema(std::string& why) {
    const auto refuse = [&](const std::string& reason) {
        Abandon();
        refused = true;
        why = "the line's database is refused: " + reason;
        return false;
    };
    const auto fail = [&](const std::string& what) {
        const std::string detail = why;
        Abandon();
        why = what + ": " + detail;
        return false;
    };
    Result r;
    if (!Run("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")", why)) {
        return fail("cannot lock the line's schema");
    }
    if (!Run("SELECT current_schema(),"
             " to_regclass(quote_ident(current_schema()) || '.loads') IS NOT NULL,"
             " to_regclass(quote_ident(current_schema()) || '.tolvane_schema') IS NOT NULL",
             {}, r, why) ||
        Pq().PQntuples(r.get()) != 1) {
        return fail("cannot read the line's schema");
    }
    if (Pq().PQgetisnull(r.get(), 0, 0)) {
        return refuse("no schema to hold the tables (search_path names none that exists)");
    }
    const bool hasLoads = Pq().PQgetvalue(r.get(), 0, 1)[0] == 't';
    const bool hasVersion = Pq().PQgetvalue(r.get(), 0, 2)[0] == 't';
    int version = 0;
    if (!hasVersion) {
        if (hasLoads) {
            return refuse("it has a table loads that is not tolvane's (no table tolvane_schema)");
        }
        if (!Run("CREATE TABLE tolvane_schema (version integer); "
                 "INSERT INTO tolvane_schema VALUES (0)",
                 why)) {
            return fail("cannot create the line's schema");
        }
    } else {
        if (!Run("SELECT version FROM tolvane_schema", {}, r, why)) {
            return fail("cannot read the line's schema version");
        }
        if (Pq().PQntuples(r.get()) != 1 || Pq().PQgetisnull(r.get(), 0, 0)) {
            return refuse("its table tolvane_schema does not hold one version");
        }
        version = std::atoi(Pq().PQgetvalue(r.get(), 0, 0));
        if (version > kSchemaVersion) {
            return refuse("its schema version " + std::to_string(version) +
                          " is newer than this program's (" + std::to_string(kSchemaVersion) +
                          "); use a newer tolvane-cli");
        }
        if (version < 0 || (version == 0 && hasLoads)) {
            return refuse("its table tolvane_schema holds version " + std::to_string(version) +
                          (hasLoads ? " beside a table loads" : ""));
        }
    }
    for (const SchemaStep& step : kSchemaSteps) {
        if (step.to > version && !Run(step.sql(), why)) {
            return fail("cannot upgrade the line's schema to version " + std::to_string(step.to));
        }
    }
    if (version != kSchemaVersion &&
        !Run("UPDATE tolvane_schema SET version = $1", {std::to_string(kSchemaVersion)}, r, why)) {
        return fail("cannot upgrade the line's schema");
    }
    // The columns are ours, in order: a table of the same name but another
    // shape is not written to.
    if (!Run("SELECT attname FROM pg_attribute"
             " WHERE attrelid = to_regclass(quote_ident(current_schema()) || '.loads')"
             " AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
             {}, r, why)) {
        return fail("cannot read the columns of the table loads");
    }
    bool same = Pq().PQntuples(r.get()) == static_cast<int>(std::size(kLoadColumns));
    for (int i = 0; same && i < Pq().PQntuples(r.get()); ++i) {
        same = std::strcmp(Pq().PQgetvalue(r.get(), i, 0), kLoadColumns[i].name) == 0;
    }
    if (!same) {
        return refuse("its table loads does not have the columns of schema version " +
                      std::to_string(kSchemaVersion));
    }
    if (!Run("COMMIT", why)) {
        return fail("cannot commit the line's schema");
    }
    return true;
}

LineStore::LineStore() : m(std::make_unique<Impl>()) {}
LineStore::~LineStore() = default;

bool LineStore::Available() {
    return true;
}

bool LineStore::Connect(const std::string& uri, int connectTimeoutS, int statementTimeoutMs,
                        std::string& why) {
    m->Drop();
    m->uri = uri;
    m->connectTimeoutS = std::max(connectTimeoutS, kMinConnectTimeoutS);
    m->statementTimeoutMs = std::max(statementTimeoutMs, 1);
    return m->Open(why);
}

bool LineStore::IsConnected() const {
    return m->Live();
}

bool LineStore::Refused() const {
    return m->refused;
}

bool LineStore::Insert(const std::vector<RecordRow>& rows, std::string& why) {
    if (!m->Reopen(why)) {
        return false;
    }
    if (!m->Run("BEGIN", why)) {
        why = "cannot write to the line's database: " + why;
        return false;
    }
    static const std::string insert = InsertStatement();
    Result r;
    for (const RecordRow& row : rows) {
        if (!m->Run(insert, ParamsOf(row), r, why)) {
            const std::string detail = why;
            m->Abandon();
            why = "the line's database did not take row " + std::to_string(row.rowNumber) +
                  " of run " + row.runId + ": " + detail;
            return false;
        }
    }
    if (!m->Run("COMMIT", why)) {
        why = "the line's database did not commit the rows: " + why;
        return false;
    }
    return true;
}

std::vector<RecordRow> LineStore::History(const HistoryFilter& filter, std::string& why) {
    why.clear();
    std::vector<RecordRow> rows;
    if (!m->Reopen(why)) {
        return rows;
    }
    std::vector<Param> params;
    const std::string where = Where(filter, params);
    std::string sql;
    if (filter.limit > 0) {
        // The newest `limit` rows, shown oldest first.
        sql = "SELECT * FROM (SELECT " + SelectList() + ", started_at AS k FROM loads" + where +
              " ORDER BY started_at DESC, run_id DESC, row_number DESC LIMIT " +
              std::to_string(filter.limit) + ") newest ORDER BY k, 1, 2";
    } else {
        sql = "SELECT " + SelectList() + " FROM loads" + where +
              " ORDER BY started_at, run_id, row_number";
    }
    Result r;
    if (!m->Run(sql, params, r, why)) {
        why = "cannot read the line's database: " + why;
        return rows;
    }
    const int n = Pq().PQntuples(r.get());
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        rows.push_back(RowOf(r.get(), i));
    }
    return rows;
}

HistoryStats LineStore::Stats(const HistoryFilter& filter, std::string& why) {
    why.clear();
    HistoryStats stats;
    if (!m->Reopen(why)) {
        return stats;
    }
    std::vector<Param> params;
    const std::string from = " FROM loads" + Where(filter, params);
    const auto counts = [&](const std::string& key, const std::string& order,
                            std::vector<HistoryStats::Count>& into) {
        Result r;
        if (!m->Run("SELECT " + key + ", count(*)" + from + " GROUP BY 1 ORDER BY " + order, params,
                    r, why)) {
            return false;
        }
        for (int i = 0; i < Pq().PQntuples(r.get()); ++i) {
            into.push_back(
                {Pq().PQgetvalue(r.get(), i, 0), std::atoll(Pq().PQgetvalue(r.get(), i, 1))});
        }
        return true;
    };
    // One snapshot for every count; keys in byte order, as in the station's file.
    const std::string day = "to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD')";
    Result total;
    if (!m->Run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", why) ||
        !m->Run("SELECT count(*)" + from, params, total, why) ||
        !counts("outcome", "count(*) DESC, outcome COLLATE \"C\"", stats.perOutcome) ||
        !counts("coalesce(port, '')", "coalesce(port, '') COLLATE \"C\"", stats.perPort) ||
        !counts(day, "1", stats.perDay) || !m->Run("COMMIT", why)) {
        const std::string detail = why;
        m->Abandon();
        why = "cannot read the line's database: " + detail;
        return HistoryStats{};
    }
    stats.rows = std::atoll(Pq().PQgetvalue(total.get(), 0, 0));
    return stats;
}

#else  // no client library of PostgreSQL in this build

namespace {
constexpr const char* kNoClient =
    "this build of tolvane-cli cannot reach PostgreSQL (no client library); rows stay in the "
    "local record file";
}  // namespace

struct LineStore::Impl {};

LineStore::LineStore() : m(std::make_unique<Impl>()) {}
LineStore::~LineStore() = default;

bool LineStore::Available() {
    return false;
}

bool LineStore::Connect(const std::string&, int, int, std::string& why) {
    why = kNoClient;
    return false;
}

bool LineStore::IsConnected() const {
    return false;
}

bool LineStore::Refused() const {
    return false;
}

bool LineStore::Insert(const std::vector<RecordRow>&, std::string& why) {
    why = kNoClient;
    return false;
}

std::vector<RecordRow> LineStore::History(const HistoryFilter&, std::string& why) {
    why = kNoClient;
    return {};
}

HistoryStats LineStore::Stats(const HistoryFilter&, std::string& why) {
    why = kNoClient;
    return {};
}

#endif

}  // namespace tolvane::record
