#pragma once

#include <string>

namespace tolvane::test {

// A request sent as it is written over a TCP connection to the loopback's
// `port`, and everything that came back until the server closed (or `waitMs`
// passed with nothing coming): a client that can send what no library would.
struct HttpReply {
    int status = 0;    // 0: no status line came back
    std::string text;  // the status line, the headers and the body
    // The body, its chunks joined when it came in chunks.
    std::string Body() const;
    // Whether the body came to its end: a body in chunks ends in an empty one.
    bool Whole() const;
};
HttpReply HttpAsk(int port, const std::string& request, int waitMs = 5000);

// A GET of `target` that asks the server to close after its answer; more
// header lines in `headers`, each ending in "\r\n".
std::string HttpGet(const std::string& target, const std::string& headers = "");

// A port of the loopback that nothing listens on now; 0 when none is found.
int FreeLoopbackPort();

// The port of the first "http://HOST:PORT/" in `text`; 0 when none.
int PortOfUrl(const std::string& text);

}  // namespace tolvane::test
