#include "record/LineStore.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/StoredText.h"

#if defined(TOLVANE_WITH_LIBPQ)
#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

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

namespace {

// Where the password of `uri` is: [begin, end) of each, for a URI's user
// information ("user:PASSWORD@") and every password= of its query or of a
// list of key=value settings (a value in single quotes included).
std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(const std::string& uri) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    const auto scheme = uri.find("://");
    if (scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto end = uri.find_first_of("/?", start);
        const auto authorityEnd = end == std::string::npos ? uri.size() : end;
        const auto at = uri.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
        if (at != std::string::npos && at >= start) {
            const auto colon = uri.find(':', start);
            if (colon < at && colon + 1 < at) {
                spans.emplace_back(colon + 1, at);
            }
        }
    }
    for (auto p = uri.find("password="); p != std::string::npos; p = uri.find("password=", p + 1)) {
        const bool atKey = p == 0 || uri[p - 1] == '?' || uri[p - 1] == '&' || uri[p - 1] == ' ' ||
                           uri[p - 1] == '\t';
        if (!atKey) {
            continue;
        }
        const auto value = p + 9;
        std::size_t end = std::string::npos;
        if (value < uri.size() && uri[value] == '\'') {
            for (end = value + 1; end < uri.size() && uri[end] != '\''; ++end) {
                end += uri[end] == '\\' ? 1 : 0;
            }
            end = std::min(end + 1, uri.size());
        } else {
            end = uri.find_first_of("& \t", value);
        }
        if (end == std::string::npos) {
            end = uri.size();
        }
        if (end > value) {
            spans.emplace_back(value, end);
        }
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

}  // namespace

std::string LineStore::Shown(const std::string& uri) {
    std::string out;
    std::size_t from = 0;
    for (const auto& [begin, end] : PasswordSpans(uri)) {
        if (begin < from) {
            continue;
        }
        out.append(uri, from, begin - from);
        out += "***";
        from = end;
    }
    out.append(uri, from, std::string::npos);
    return out;
}

bool LineStore::HasPassword(const std::string& uri) {
    return !PasswordSpans(uri).empty();
}

#if defined(TOLVANE_WITH_LIBPQ)

namespace {

// libpq is loaded the first time a line's database is used: a run that keeps
// no such record (or none at all) stays without it and the thirty libraries
// it brings (TLS, Kerberos, LDAP), which would double the program's memory.
struct Libpq {
    decltype(&::PQclear) PQclear = nullptr;
    decltype(&::PQconnectdbParams) PQconnectdbParams = nullptr;
    decltype(&::PQconninfoFree) PQconninfoFree = nullptr;
    decltype(&::PQconninfoParse) PQconninfoParse = nullptr;
    decltype(&::PQconsumeInput) PQconsumeInput = nullptr;
    decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
    decltype(&::PQfreemem) PQfreemem = nullptr;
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
        ok = ok && Resolve(handle, "PQconninfoFree", api.PQconninfoFree);
        ok = ok && Resolve(handle, "PQconninfoParse", api.PQconninfoParse);
        ok = ok && Resolve(handle, "PQconsumeInput", api.PQconsumeInput);
        ok = ok && Resolve(handle, "PQerrorMessage", api.PQerrorMessage);
        ok = ok && Resolve(handle, "PQfreemem", api.PQfreemem);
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
// Rows of --history fetched at a time from the server's cursor.
constexpr int kFetchRows = 1000;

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

struct ConninfoFree {
    void operator()(PQconninfoOption* o) const { Pq().PQconninfoFree(o); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoFree>;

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

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) {
        return;
    }
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size())) {
        text.replace(p, what.size(), with);
    }
}

// `text` (libpq's or the server's words about `uri`) with the password gone:
// the URI as Shown, and the password itself wherever it still stands (libpq
// quotes parts of a URI it cannot parse, decoded or not). A password of one
// or two characters is left to the URI's masking: replacing such a text
// everywhere would garble the message without hiding anything.
std::string Masked(std::string text, const std::string& uri, const std::string& password) {
    ReplaceAll(text, uri, LineStore::Shown(uri));
    std::vector<std::string> secrets;
    for (const auto& [begin, end] : PasswordSpans(uri)) {
        secrets.push_back(uri.substr(begin, end - begin));
    }
    secrets.push_back(password);
    for (const std::string& secret : secrets) {
        if (secret.size() >= 3 && secret != "***") {
            ReplaceAll(text, secret, "***");
        }
    }
    return text;
}

// The options libpq reads from `uri`, or null with its reason.
Conninfo Parse(const std::string& uri, std::string& why) {
    char* error = nullptr;
    Conninfo options(Pq().PQconninfoParse(uri.c_str(), &error));
    if (!options) {
        why = error != nullptr ? OneLine(error) : "out of memory";
        if (error != nullptr) {
            Pq().PQfreemem(error);
        }
    }
    return options;
}

const char* Option(const PQconninfoOption* options, const char* keyword) {
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, keyword) == 0) {
            return o->val;
        }
    }
    return nullptr;
}

// A port list as libpq takes it: numbers 1..65535, comma-separated, each
// possibly empty (the default).
bool PortsValid(const char* ports) {
    if (ports == nullptr) {
        return true;
    }
    std::string_view rest(ports);
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view one = rest.substr(0, comma);
        if (!one.empty()) {
            unsigned value = 0;
            const auto [at, ec] = std::from_chars(one.data(), one.data() + one.size(), value);
            if (ec != std::errc() || at != one.data() + one.size() || value == 0 || value > 65535) {
                return false;
            }
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(comma + 1);
    }
}

std::string Quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

bool IsTime(const Column& c) {
    return c.kind == ColumnKind::Time;
}

// A text as the record keeps it. Rows come from the station's file, where
// every text is in the stored form already (valid UTF-8 without NUL): such
// a text goes as it is, never encoded twice; any other (bytes that are not
// UTF-8, a NUL) goes by the rule that keeps it valid.
bool InStoredForm(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = [&](std::size_t k) {
            return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
        };
        const auto cont = [&](std::size_t k) { return (b(k) & 0xC0u) == 0x80u; };
        const unsigned lead = b(0);
        std::size_t n = 0;
        if (lead >= 0x01 && lead < 0x80) {
            n = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF && cont(1)) {
            n = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && cont(1) && cont(2) &&
                   !(lead == 0xE0 && b(1) < 0xA0) && !(lead == 0xED && b(1) >= 0xA0)) {
            n = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && cont(1) && cont(2) && cont(3) &&
                   !(lead == 0xF0 && b(1) < 0x90) && !(lead == 0xF4 && b(1) >= 0x90)) {
            n = 4;
        }
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string AsStored(const std::string& text) {
    return InStoredForm(text) ? text : StoredText(text);
}

// The row's values in the order of kColumns, as they are bound.
std::vector<Param> ParamsOf(const RecordRow& r) {
    std::vector<Param> params;
    params.reserve(std::size(kColumns));
    for (const Column& c : kColumns) {
        Param value = CellText(r, c);
        if (value && c.kind == ColumnKind::Text) {
            value = AsStored(*value);
        }
        params.push_back(std::move(value));
    }
    return params;
}

// Row `i` of a result whose columns are kColumns in order, texts as stored;
// false when a value is not one of its column's kind.
bool ReadRow(const PGresult* res, int i, RecordRow& r, std::string& why) {
    r = RecordRow{};
    int k = 0;
    for (const Column& c : kColumns) {
        Param text;
        if (!Pq().PQgetisnull(res, i, k)) {
            text.emplace(Pq().PQgetvalue(res, i, k),
                         static_cast<std::size_t>(Pq().PQgetlength(res, i, k)));
        }
        if (!SetCell(r, c, text)) {
            why = std::string("the column ") + c.name + " holds a value that is not its kind's";
            return false;
        }
        ++k;
    }
    return true;
}

// The SQL of each schema version's step, as it ran: never made again from
// today's columns, so that a database made at any version and upgraded
// step by step ends as a new one.
//   1: the table loads, every column but the optional facts NOT NULL;
//   2: ended_at may be NULL (a row under way, or interrupted).
struct SchemaStep {
    int to;
    const char* sql;
};
constexpr SchemaStep kSchemaSteps[] = {
    {1, R"(CREATE TABLE loads ("run_id" text NOT NULL, "row_number" bigint NOT NULL, )"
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
        R"(CREATE INDEX loads_port ON loads (port);)"},
    {2, "ALTER TABLE loads ALTER COLUMN ended_at DROP NOT NULL"},
};
static_assert(std::size(kSchemaSteps) == kSchemaVersion && kSchemaSteps[0].to == 1 &&
                  kSchemaSteps[std::size(kSchemaSteps) - 1].to == kSchemaVersion,
              "one step per version, in order");

// Whether the server's type name (information_schema's data_type) is one
// that holds a column of `kind`.
bool TypeOfKind(std::string_view type, ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Text:
            return type == "text";
        case ColumnKind::Integer:
            return type == "bigint" || type == "integer";
        case ColumnKind::Real:
            return type == "double precision";
        case ColumnKind::Time:
            return type == "timestamp with time zone";
    }
    return false;
}

std::string InsertStatement() {
    std::string names;
    std::string values;
    int n = 0;
    for (const Column& c : kColumns) {
        const std::string sep = n == 0 ? "" : ", ";
        names += sep + Quoted(c.name);
        values += sep + "$" + std::to_string(++n) + (IsTime(c) ? "::timestamptz" : "");
    }
    return "INSERT INTO loads (" + names + ") VALUES (" + values +
           ") ON CONFLICT (run_id, row_number) DO NOTHING";
}

std::string SelectList() {
    std::string list;
    for (const Column& c : kColumns) {
        list += list.empty() ? "" : ", ";
        list += IsTime(c)
                    ? "to_char(" + Quoted(c.name) + " AT TIME ZONE 'UTC', " + kTimeFormat + ")"
                    : Quoted(c.name);
    }
    return list;
}

// The first digest after every one that starts with `prefix` (lower-case
// hex): "12ab" gives "12ac", "12ff" gives "13"; none after "fff...".
std::optional<std::string> AfterPrefix(std::string prefix) {
    while (!prefix.empty()) {
        char& last = prefix.back();
        if (last == 'f') {
            prefix.pop_back();
            continue;
        }
        last = last == '9' ? 'a' : static_cast<char>(last + 1);
        return prefix;
    }
    return std::nullopt;
}

// The WHERE clause of a filter, its values appended to `params`.
std::string Where(const HistoryFilter& f, std::vector<Param>& params) {
    std::string sql;
    const auto add = [&](const std::string& before, const std::string& value, const char* after) {
        params.emplace_back(value);
        sql += (sql.empty() ? " WHERE " : " AND ") + before + "$" + std::to_string(params.size()) +
               after;
    };
    if (f.since) {
        add("started_at >= ", *f.since, "::timestamptz");
    }
    if (f.until) {
        add("started_at < ", *f.until, "::timestamptz");
    }
    if (f.port) {
        add("port = ", StoredText(*f.port), "");
    }
    if (f.outcome) {
        add("outcome = ", *f.outcome, "");
    }
    if (f.sha256) {
        std::string sha = *f.sha256;  // stored in lower case
        std::transform(sha.begin(), sha.end(), sha.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (sha.size() == 64) {
            add("file_sha256 = ", sha, "");
        } else {
            // A range the index serves, and the prefix itself for certain.
            add("file_sha256 >= ", sha, "");
            if (const auto after = AfterPrefix(sha)) {
                add("file_sha256 < ", *after, "");
            }
            add("left(file_sha256, " + std::to_string(sha.size()) + ") = ", sha, "");
        }
    }
    return sql;
}

// Whether a statement failed for the values it was given (SQLSTATE), not for
// the server's state: data exceptions (class 22: a time out of range, a text
// the encoding cannot hold), integrity constraints (23: NOT NULL, CHECK), a
// value of the wrong type (42804), a value too large to index (54000).
bool DataFault(const std::string& state) {
    return state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0 || state == "42804" ||
           state == "54000";
}

}  // namespace

struct LineStore::Impl {
    PGconn* conn = nullptr;
    std::string uri;
    std::string password;  // as libpq reads it from the URI, to keep it out of every text
    int connectTimeoutS = kMinConnectTimeoutS;
    int statementTimeoutMs = 1;
    bool refused = false;   // the last Open reached the database and refused its tables
    std::string lastState;  // the SQLSTATE of the last failed statement, "" if none

    ~Impl() { Drop(); }

    void Drop() {
        if (conn != nullptr) {
            Pq().PQfinish(conn);
            conn = nullptr;
        }
    }

    bool Live() const { return conn != nullptr && Pq().PQstatus(conn) == CONNECTION_OK; }

    std::string Clean(const std::string& text) const { return Masked(text, uri, password); }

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
    bool InsertEach(const std::vector<RecordRow>& rows, std::vector<Refusal>& refusals,
                    std::string& why);
};

// Waits until the statement sent has been answered in full, or the deadline
// passes (the connection is then dropped).
bool LineStore::Impl::AwaitAnswer(Clock::time_point deadline, std::string& why) {
    for (;;) {
        const int flushed = Pq().PQflush(conn);
        if (flushed < 0) {
            why = "lost the line's database: " + Clean(OneLine(Pq().PQerrorMessage(conn)));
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
            why = "lost the line's database: " + Clean(OneLine(Pq().PQerrorMessage(conn)));
            return false;
        }
    }
}

// Sends `sql` (several statements when there are no parameters) and waits for
// every answer, at most the statement timeout and a margin. `out` is the last
// result; the first error ends it with the server's reason (its SQLSTATE in
// lastState).
bool LineStore::Impl::Run(const std::string& sql, const std::vector<Param>& params, Result& out,
                          std::string& why) {
    out.reset();
    lastState.clear();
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
        why = "lost the line's database: " + Clean(OneLine(Pq().PQerrorMessage(conn)));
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
        const char* state = Pq().PQresultErrorField(failure.get(), PG_DIAG_SQLSTATE);
        lastState = state != nullptr ? state : "";
        why = Clean(OneLine(primary != nullptr ? primary : Pq().PQerrorMessage(conn)));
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
    // The URI is expanded whole (expand_dbname), so that what it names
    // (passfile=, service=, sslmode=, ...) and what libpq finds itself
    // (PGPASSFILE, ~/.pgpass, PGSERVICEFILE, PGPASSWORD) all hold; the
    // keywords after "dbname" only bound the connect time, name the program
    // and fix the encoding of the texts.
    const char* keys[] = {"dbname", "connect_timeout", "fallback_application_name",
                          "client_encoding", nullptr};
    const char* values[] = {uri.c_str(), timeout.c_str(), "tolvane", "UTF8", nullptr};
    conn = Pq().PQconnectdbParams(keys, values, 1);
    if (conn == nullptr) {
        why = "cannot connect to the line's database: out of memory";
        return false;
    }
    if (Pq().PQstatus(conn) != CONNECTION_OK) {
        why = "cannot connect to the line's database: " + Clean(OneLine(Pq().PQerrorMessage(conn)));
        Drop();
        return false;
    }
    Pq().PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    if (Pq().PQsetnonblocking(conn, 1) != 0) {
        why = "cannot connect to the line's database: " + Clean(OneLine(Pq().PQerrorMessage(conn)));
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
        if (step.to > version && !Run(step.sql, why)) {
            return fail("cannot upgrade the line's schema to version " + std::to_string(step.to));
        }
    }
    if (version != kSchemaVersion &&
        !Run("UPDATE tolvane_schema SET version = $1", {std::to_string(kSchemaVersion)}, r, why)) {
        return fail("cannot upgrade the line's schema");
    }
    // The columns are ours, in order, NULL where we allow it and of our
    // kinds: a table of the same name but another shape is not written to.
    if (!Run("SELECT column_name, is_nullable, data_type FROM information_schema.columns"
             " WHERE table_schema = current_schema() AND table_name = 'loads'"
             " ORDER BY ordinal_position",
             {}, r, why)) {
        return fail("cannot read the columns of the table loads");
    }
    bool same = Pq().PQntuples(r.get()) == static_cast<int>(std::size(kColumns));
    for (int i = 0; same && i < Pq().PQntuples(r.get()); ++i) {
        const Column& c = kColumns[i];
        same = std::strcmp(Pq().PQgetvalue(r.get(), i, 0), c.name) == 0 &&
               (std::strcmp(Pq().PQgetvalue(r.get(), i, 1), "NO") == 0) == c.required &&
               TypeOfKind(Pq().PQgetvalue(r.get(), i, 2), c.kind);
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

bool LineStore::CheckUri(const std::string& uri, std::string& why) {
    if (!Pq().loaded) {
        why = Pq().problem;
        return false;
    }
    std::string reason;
    const Conninfo options = Parse(uri, reason);
    if (!options) {
        why = "the line's database URI cannot be read: " + Masked(reason, uri, "");
        return false;
    }
    const char* ports = Option(options.get(), "port");
    if (!PortsValid(ports)) {
        why = "the line's database URI cannot be read: its port is not a number from 1 to 65535";
        return false;
    }
    return true;
}

bool LineStore::Connect(const std::string& uri, int connectTimeoutS, int statementTimeoutMs,
                        std::string& why) {
    m->Drop();
    m->uri = uri;
    m->password.clear();
    m->connectTimeoutS = std::max(connectTimeoutS, kMinConnectTimeoutS);
    m->statementTimeoutMs = std::max(statementTimeoutMs, 1);
    if (!CheckUri(uri, why)) {
        why = "cannot connect to the line's database: " + why;
        return false;
    }
    std::string ignored;
    if (const Conninfo options = Parse(uri, ignored)) {
        if (const char* password = Option(options.get(), "password")) {
            m->password = password;
        }
    }
    return m->Open(why);
}

bool LineStore::IsConnected() const {
    return m->Live();
}

bool LineStore::Refused() const {
    return m->refused;
}

// The rows once more, each under a savepoint of its own: a row the server
// refuses for its data is rolled back alone and named; any other failure
// ends it all (nothing committed).
bool LineStore::Impl::InsertEach(const std::vector<RecordRow>& rows, std::vector<Refusal>& refusals,
                                 std::string& why) {
    static const std::string insert = InsertStatement();
    if (!Run("BEGIN", why)) {
        why = "cannot write to the line's database: " + why;
        return false;
    }
    Result r;
    const auto fail = [&](const std::string& what) {
        const std::string detail = why;
        Abandon();
        refusals.clear();
        why = what + detail;
        return false;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RecordRow& row = rows[i];
        if (!Run("SAVEPOINT tolvane_row", why)) {
            return fail("cannot write to the line's database: ");
        }
        if (Run(insert, ParamsOf(row), r, why)) {
            if (!Run("RELEASE SAVEPOINT tolvane_row", why)) {
                return fail("cannot write to the line's database: ");
            }
            continue;
        }
        if (!DataFault(lastState)) {
            return fail("the line's database did not take row " + std::to_string(row.rowNumber) +
                        " of run " + row.runId + ": ");
        }
        refusals.push_back({i, why});
        if (!Run("ROLLBACK TO SAVEPOINT tolvane_row", why)) {
            return fail("cannot write to the line's database: ");
        }
    }
    if (!Run("COMMIT", why)) {
        return fail("the line's database did not commit the rows: ");
    }
    return true;
}

bool LineStore::Insert(const std::vector<RecordRow>& rows, std::vector<Refusal>& refused,
                       std::string& why) {
    refused.clear();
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
        if (m->Run(insert, ParamsOf(row), r, why)) {
            continue;
        }
        const std::string detail = why;
        const bool dataFault = DataFault(m->lastState);
        m->Abandon();
        if (dataFault && m->Live()) {
            // Some row's values: find which, and let the others in.
            return m->InsertEach(rows, refused, why);
        }
        why = "the line's database did not take row " + std::to_string(row.rowNumber) + " of run " +
              row.runId + ": " + detail;
        return false;
    }
    if (!m->Run("COMMIT", why)) {
        const std::string detail = why;
        m->Abandon();
        why = "the line's database did not commit the rows: " + detail;
        return false;
    }
    return true;
}

bool LineStore::History(const HistoryFilter& filter,
                        const std::function<bool(const RecordRow&)>& each, std::string& why) {
    if (!m->Reopen(why)) {
        return false;
    }
    std::vector<Param> params;
    const std::string where = Where(filter, params);
    std::string select;
    if (filter.limit > 0) {
        // The newest `limit` rows, shown oldest first.
        select = "SELECT " + SelectList() + " FROM (SELECT * FROM loads" + where +
                 " ORDER BY started_at DESC, run_id DESC, row_number DESC LIMIT " +
                 std::to_string(filter.limit) + ") newest ORDER BY started_at, run_id, row_number";
    } else {
        select = "SELECT " + SelectList() + " FROM loads" + where +
                 " ORDER BY started_at, run_id, row_number";
    }
    const auto fail = [&] {
        const std::string detail = why;
        m->Abandon();
        why = "cannot read the line's database: " + detail;
        return false;
    };
    Result r;
    // A cursor in a read-only transaction: the rows come kFetchRows at a
    // time, from one snapshot.
    if (!m->Run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", why) ||
        !m->Run("DECLARE tolvane_rows NO SCROLL CURSOR FOR " + select, params, r, why)) {
        return fail();
    }
    const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM tolvane_rows";
    RecordRow row;
    for (;;) {
        Result batch;
        if (!m->Run(fetch, {}, batch, why)) {
            return fail();
        }
        const int n = Pq().PQntuples(batch.get());
        for (int i = 0; i < n; ++i) {
            if (!ReadRow(batch.get(), i, row, why)) {
                return fail();
            }
            if (!each(row)) {
                m->Abandon();  // read only: nothing to keep
                return true;
            }
        }
        if (n < kFetchRows) {
            break;
        }
    }
    if (!m->Run("CLOSE tolvane_rows; COMMIT", why)) {
        return fail();
    }
    return true;
}

bool LineStore::Stats(const HistoryFilter& filter, HistoryStats& stats, std::string& why) {
    stats = HistoryStats{};
    if (!m->Reopen(why)) {
        return false;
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
        stats = HistoryStats{};
        return false;
    }
    stats.rows = std::atoll(Pq().PQgetvalue(total.get(), 0, 0));
    return true;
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

bool LineStore::CheckUri(const std::string&, std::string& why) {
    why = kNoClient;
    return false;
}

bool LineStore::Insert(const std::vector<RecordRow>&, std::vector<Refusal>& refused,
                       std::string& why) {
    refused.clear();
    why = kNoClient;
    return false;
}

bool LineStore::History(const HistoryFilter&, const std::function<bool(const RecordRow&)>&,
                        std::string& why) {
    why = kNoClient;
    return false;
}

bool LineStore::Stats(const HistoryFilter&, HistoryStats& stats, std::string& why) {
    stats = HistoryStats{};
    why = kNoClient;
    return false;
}

#endif

}  // namespace tolvane::record
