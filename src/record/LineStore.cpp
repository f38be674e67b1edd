// The line's store: the password kept out of every text, connecting, and
// running a statement under its deadline; without libpq, a store that says so.
#include "record/LineStore.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(TOLVANE_WITH_LIBPQ)
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>

#include "record/LineSession.h"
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

// How long an answer may take beyond the session's statement_timeout before
// the server counts as gone (a frozen host, a pulled cable): a server that
// still runs answers with its own timeout error first.
constexpr int kAnswerMarginMs = 2000;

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

}  // namespace

std::string LineStore::Impl::Clean(const std::string& text) const {
    return Masked(text, uri, password);
}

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
    // Nothing is set for the session: each transaction sets what it needs
    // (Impl::Begin), so that the store works through a pooler that hands
    // the server's connection from client to client between transactions.
    if (!MakeSchema(why)) {
        Drop();
        return false;
    }
    return true;
}

LineStore::LineStore() : m(std::make_unique<Impl>()) {}
LineStore::~LineStore() = default;

bool LineStore::Available() {
    return Pq().loaded;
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

bool LineStore::RetirePartitions(const std::string&, Retire, std::vector<std::string>& names,
                                 std::string& why) {
    names.clear();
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

bool LineStore::Stations(const Period&, std::vector<StationSeen>& stations, std::string& why) {
    stations.clear();
    why = kNoClient;
    return false;
}

bool LineStore::PortRates(const Period&, std::vector<PortFailures>& ports, std::string& why) {
    ports.clear();
    why = kNoClient;
    return false;
}

bool LineStore::UnitsPerHour(const Period&, std::vector<HourUnits>& hours, std::string& why) {
    hours.clear();
    why = kNoClient;
    return false;
}

bool LineStore::FailureReasons(const Period&, std::vector<ReasonCount>& reasons, std::string& why) {
    reasons.clear();
    why = kNoClient;
    return false;
}

bool LineStore::Images(const Period&, std::vector<ImageUnits>& images, std::string& why) {
    images.clear();
    why = kNoClient;
    return false;
}

#endif

}  // namespace tolvane::record
