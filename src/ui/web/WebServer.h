// A small read-only HTTP server for a station's and a line's pages, over
// Debian's cpp-httplib: GET and HEAD only, a bounded number of threads,
// time and size limits on every request, and an optional token.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet/CommandLine.h"

namespace tolvane::web {

// A request as a page's handler sees it: its path and its query's parameters
// (each name once; a repeated name keeps its first value).
struct WebRequest {
    std::string path;
    std::map<std::string, std::string> params;
    std::string Param(const std::string& name) const {
        const auto it = params.find(name);
        return it != params.end() ? it->second : std::string();
    }
};

// Gives a reply's body piece by piece to `write` (which is false once the
// client is gone); false when the body cannot be made to its end, and the
// client then sees the transfer cut off, never a shorter body for a whole.
using WebPieces = std::function<bool(const std::function<bool(std::string_view)>& write)>;

// What a handler answers.
struct WebReply {
    int status = 200;
    std::string type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // more headers
    // When set, the body instead: sent in chunks as it is made, so that its
    // size costs the server no memory.
    WebPieces stream{};
};

using WebHandler = std::function<WebReply(const WebRequest&)>;

// Limits that keep a page's clients from costing the loads anything: the
// loads never wait for the server, and the server's own use is bounded.
struct WebLimits {
    int threads = 4;            // requests served at once
    int queued = 16;            // accepted connections waiting for a thread; beyond: the kernel's backlog
    int readTimeoutMs = 3000;   // for each read of a request
    int writeTimeoutMs = 5000;  // for each write of a reply
    // One request a connection: a browser that asks every second would
    // otherwise hold a thread for as long as its page is open.
    int keepAliveS = 1;
    int keepAliveRequests = 1;
    std::size_t maxBody = 1024;  // a GET needs none
};

class WebServer {
  public:
    WebServer();
    ~WebServer();  // stops
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // A handler for one path, exactly as requested (no pattern, no file).
    void Route(const std::string& path, WebHandler handler);
    // Listens on `at` and serves on threads of its own; false with the
    // reason when the address cannot be taken. A non-empty `token` is
    // required of every request.
    bool Start(const fleet::ServeAddress& at, const std::string& token, std::string& why,
               const WebLimits& limits = {});
    // The address as a browser opens it: "http://127.0.0.1:8080/".
    std::string Url() const;
    int Port() const { return m_port; }
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::map<std::string, WebHandler> m_routes;
    std::string m_host;
    int m_port = 0;
};

// The token --serve requires: read from `file` (--serve-token), else from
// TOLVANE_SERVE_TOKEN_FILE, else from the systemd credential "serve-token"
// ($CREDENTIALS_DIRECTORY/serve-token); empty when none is named, or when the
// credential holds comments only. The token is the one word on a line of its
// own; blank lines and lines that begin with '#' are comments. False with the
// reason when a named file cannot be read or holds no token, or more than one.
bool ServeToken(const std::string& file, std::string& token, std::string& why);

// A text from outside (a unit, an adapter, a file, the record) in HTML: the
// one rule for such texts (fleet::Printable: no control character, no
// invalid UTF-8), then &, <, >, " and ' as character references.
std::string HtmlText(std::string_view text);

}  // namespace tolvane::web
