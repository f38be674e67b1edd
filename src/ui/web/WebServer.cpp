// The read-only HTTP server: cpp-httplib with our limits, routes and token.
#include "ui/web/WebServer.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "fleet/TextOut.h"

namespace tolvane::web {

namespace {

// The library's pool with a bound on what waits: when `queued` connections
// wait for a thread, the listener waits too, and further clients wait in the
// kernel's backlog instead of in this process's memory.
class BoundedQueue final : public httplib::TaskQueue {
  public:
    BoundedQueue(int threads, int queued) : m_queued(static_cast<std::size_t>(queued)) {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] { Work(); });
        }
    }
    ~BoundedQueue() override = default;

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [this] { return m_jobs.size() < m_queued || m_shutdown; });
        m_jobs.push_back(std::move(fn));
        m_work.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(m_lock);
            m_shutdown = true;
        }
        m_work.notify_all();
        m_room.notify_all();
        for (std::thread& t : m_threads) {
            t.join();
        }
    }

  private:
    void Work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_lock);
                m_work.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty()) {
                    return;  // shut down, nothing left
                }
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_room.notify_one();
            fn();
        }
    }

    std::size_t m_queued;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_jobs;
    bool m_shutdown = false;
    std::vector<std::thread> m_threads;
};

constexpr const char* kTokenCookie = "tolvane_token";

// Equal texts, in a time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return differ == 0;
}

// The value of cookie `name` in a Cookie header; empty when absent.
std::string CookieValue(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) {
            ++at;
        }
        const std::size_t end = std::min(header.find(';', at), header.size());
        const std::string pair = header.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0) {
            return pair.substr(name.size() + 1);
        }
        at = end;
    }
    return {};
}

void Secure(httplib::Response& res) {
    // Every file the pages need comes from here; nothing runs that is not ours.
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; style-src 'self'; "
                   "script-src 'self'; frame-ancestors 'none'; form-action 'self'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
}

void Plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    Secure(res);
    res.set_header("Cache-Control", "no-store");
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

struct WebServer::Impl {
    httplib::Server server;
    std::thread listener;
};

WebServer::WebServer() = default;

WebServer::~WebServer() { Stop(); }

void WebServer::Route(const std::string& path, WebHandler handler) {
    m_routes[path] = std::move(handler);
}

bool WebServer::Start(const fleet::ServeAddress& at, const std::string& token, std::string& why,
                      const WebLimits& limits) {
    m_impl = std::make_unique<Impl>();
    httplib::Server& s = m_impl->server;
    s.new_task_queue = [limits] { return new BoundedQueue(limits.threads, limits.queued); };
    s.set_read_timeout(limits.readTimeoutMs / 1000, (limits.readTimeoutMs % 1000) * 1000);
    s.set_write_timeout(limits.writeTimeoutMs / 1000, (limits.writeTimeoutMs % 1000) * 1000);
    s.set_keep_alive_timeout(limits.keepAliveS);
    s.set_keep_alive_max_count(static_cast<std::size_t>(limits.keepAliveRequests));
    s.set_payload_max_length(limits.maxBody);
    // Every request is answered here, before the library's own routing:
    // only the exact paths of the routes exist, and nothing changes.
    s.set_pre_routing_handler([this, token](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            Plain(res, 405, "Only GET and HEAD: this server changes nothing.");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A GET here carries nothing: a body is refused before it is read.
        if (req.has_header("Transfer-Encoding") ||
            (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
            Plain(res, 413, "A request here has no body.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!token.empty()) {
            const std::string auth = req.get_header_value("Authorization");
            const std::string given = req.get_param_value("token");
            const bool byHeader = auth.rfind("Bearer ", 0) == 0 && SameSecret(auth.substr(7), token);
            const bool byParam = !given.empty() && SameSecret(given, token);
            const bool byCookie =
                SameSecret(CookieValue(req.get_header_value("Cookie"), kTokenCookie), token);
            if (!byHeader && !byParam && !byCookie) {
                res.set_header("WWW-Authenticate", "Bearer");
                Plain(res, 401, "This page needs its token: ?token=... or Authorization: Bearer.");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (byParam) {
                // A browser given the token once keeps it for the page's own requests.
                res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + given +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
            }
        }
        const auto route = m_routes.find(req.path);
        if (route == m_routes.end()) {
            Plain(res, 404, "Not found.");
            return httplib::Server::HandlerResponse::Handled;
        }
        WebRequest request;
        request.path = req.path;
        for (const auto& [name, value] : req.params) {
            request.params.emplace(name, value);  // the first of a repeated name stands
        }
        const WebReply reply = route->second(request);
        res.status = reply.status;
        Secure(res);
        for (const auto& [name, value] : reply.headers) {
            res.set_header(name.c_str(), value);
        }
        if (reply.stream) {
            res.set_chunked_content_provider(
                reply.type, [stream = reply.stream](std::size_t, httplib::DataSink& sink) {
                    const bool whole = stream([&sink](std::string_view piece) {
                        // An empty piece would end the body early.
                        return piece.empty() || sink.write(piece.data(), piece.size());
                    });
                    if (whole) {
                        sink.done();
                    }
                    return whole;
                });
        } else {
            res.set_content(reply.body, reply.type.c_str());
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    // What the library refuses by itself (a request it cannot read, a path
    // or header too long, a body too large) gets a short reason.
    s.set_error_handler([](const httplib::Request& /*req*/, httplib::Response& res) {
        if (res.body.empty()) {
            Plain(res, res.status, "Bad request.");
        }
    });
    m_host = at.host;
    if (at.port == 0) {
        m_port = s.bind_to_any_port(at.host);
    } else {
        m_port = s.bind_to_port(at.host, at.port) ? at.port : -1;
    }
    if (m_port <= 0) {
        why = "cannot listen on " + at.host + ":" + std::to_string(at.port) +
              " (the address is not this machine's, or the port is taken)";
        m_impl.reset();
        return false;
    }
    m_impl->listener = std::thread([this] { m_impl->server.listen_after_bind(); });
    return true;
}

std::string WebServer::Url() const {
    const std::string host = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    return "http://" + host + ":" + std::to_string(m_port) + "/";
}

void WebServer::Stop() {
    if (!m_impl) {
        return;
    }
    m_impl->server.stop();
    if (m_impl->listener.joinable()) {
        m_impl->listener.join();
    }
    m_impl.reset();
}

bool ServeToken(const std::string& file, std::string& token, std::string& why) {
    std::string path = file;
    // The service's credential is there, a comment only, when the station
    // has no token file: then no token is asked for. A file named holds one.
    bool emptyMeansNone = false;
    if (path.empty()) {
        if (const char* named = std::getenv("TOLVANE_SERVE_TOKEN_FILE"); named && *named) {
            path = named;
        } else if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
            const std::string credential = std::string(dir) + "/serve-token";
            if (std::ifstream(credential).good()) {
                path = credential;
                emptyMeansNone = true;
            }
        }
    }
    token.clear();
    if (path.empty()) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "the token file " + path + " cannot be read";
        return false;
    }
    // One word on a line of its own; blank lines and lines that begin with
    // '#' are comments.
    int words = 0;
    for (std::string line; std::getline(in, line);) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        token = line;
        ++words;
    }
    if (words == 0 && emptyMeansNone) {
        return true;
    }
    if (words != 1 || token.find_first_of(" \t\r\n;") != std::string::npos) {
        why = "the token file " + path + " holds no token (one word, at least one character)";
        token.clear();
        return false;
    }
    return true;
}

std::string HtmlText(std::string_view text) {
    const std::string shown = fleet::Printable(text);
    std::string html;
    html.reserve(shown.size());
    for (const char c : shown) {
        switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\'':
                html += "&#39;";
                break;
            default:
                html += c;
        }
    }
    return html;
}

}  // namespace tolvane::web
