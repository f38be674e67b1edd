/*
 * Raw HTTP over loopback TCP for tests: HttpAsk connects, sends the request bytes unchanged, reads
 * until the peer closes or the receive timeout fires, and parses the status code. HttpReply's Body
 * and Whole split the collected text at the first blank line and handle chunked transfer coding.
 * HttpGet builds a minimal closing GET, FreeLoopbackPort asks the kernel for an unused port, and
 * PortOfUrl pulls a port out of printed text.
 */
#include "support/HttpAsk.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace tolvane::test {

std::string HttpReply::Body() const {
    const std::size_t at = text.find("\r\n\r\n");
    if (at == std::string::npos) {
        return {};
    }
    static const std::regex kChunked("\r\ntransfer-encoding: *chunked\r\n", std::regex::icase);
    // The head keeps the last header's CRLF, so the pattern, which needs CRLF on both sides, also
    // matches when transfer-encoding is the final header.
    const std::string head = text.substr(0, at + 2);
    if (!std::regex_search(head, kChunked)) {
        return text.substr(at + 4);
    }
    // Chunks of "SIZE-IN-HEX\r\nDATA\r\n", the last of size 0.
    std::string body;
    std::size_t p = at + 4;
    for (;;) {
        const std::size_t line = text.find("\r\n", p);
        if (line == std::string::npos) {
            return body;
        }
        const std::size_t size = std::stoul(text.substr(p, line - p), nullptr, 16);
        if (size == 0) {
            return body;
        }
        body += text.substr(line + 2, size);
        // Skips the data and its trailing CRLF: "5\r\nhello\r\n0\r\n\r\n" reads 5 bytes, then
        // lands on "0" and stops.
        p = line + 2 + size + 2;
    }
}

bool HttpReply::Whole() const {
    static const std::regex kChunked("\r\ntransfer-encoding: *chunked\r\n", std::regex::icase);
    const std::size_t at = text.find("\r\n\r\n");
    return at != std::string::npos &&
           (!std::regex_search(text.substr(0, at + 2), kChunked) ||
            text.compare(text.size() - std::min<std::size_t>(text.size(), 5), 5, "0\r\n\r\n") == 0);
}

HttpReply HttpAsk(int port, const std::string& request, int waitMs) {
    HttpReply r;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return r;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return r;
    }
    // SO_RCVTIMEO makes recv fail after waitMs with no data, so the read loop below ends even if
    // the server keeps the connection open; 2500 ms becomes 2 s and 500000 µs.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server may refuse before it has read everything
        }
        sent += static_cast<std::size_t>(n);
    }
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        r.text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (r.text.rfind("HTTP/1.", 0) == 0 && r.text.size() >= 12) {
        // The code starts at offset 9, after "HTTP/1.x "; atoi stops at the space after the three
        // digits.
        r.status = std::atoi(r.text.c_str() + 9);
    }
    return r;
}

std::string HttpGet(const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers +
           "\r\n";
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok ? ntohs(a.sin_port) : 0;
}

int PortOfUrl(const std::string& text) {
    static const std::regex kUrl(R"(http://[^ /]+:([0-9]+)/)");
    std::smatch m;
    return std::regex_search(text, m, kUrl) ? std::stoi(m[1]) : 0;
}

}  // namespace tolvane::test
