// A port that writes every request and reply as a timestamped hex line.
#include "platform/TracingPort.h"

#include <time.h>
#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvane {

namespace {

// Seconds since the first trace line, on the monotonic clock.
double Since() {
    static timespec start = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

void TracingPort::Emit(const char* format, ...) {
    char line[2048];
    // The prefix and the line go out in one write, so that the lines of
    // several ports never mix within a line.
    const std::size_t from = std::min(m_prefix.size(), sizeof line / 2);
    std::memcpy(line, m_prefix.data(), from);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + from, sizeof line - from, format, args);
    va_end(args);
    if (n <= 0) {
        return;
    }
    const std::size_t len = std::min(from + static_cast<std::size_t>(n), sizeof line - 1);
#ifndef _WIN32
    // The trace must never hold up or end a load: a reader that has gone
    // (EPIPE; SIGPIPE is ignored) or that does not keep up loses the line.
    // A line fits in PIPE_BUF, so a pipe that polls writable takes it whole.
    if (const int fd = fileno(m_out); fd >= 0) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
            [[maybe_unused]] const ssize_t put = ::write(fd, line, len);
        }
        return;
    }
#endif
    std::fwrite(line, 1, len, m_out);
    std::fflush(m_out);
}

bool TracingPort::Wanted() {
    const char* v = std::getenv("TOLVANE_TRACE");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

void TracingPort::Line(const char* direction, const std::uint8_t* data, int n,
                       const std::string& note) {
    std::string hex;
    hex.reserve(static_cast<std::size_t>(n) * 3);
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0x0F];
        if (i + 1 < n) {
            hex += ' ';
        }
    }
    Emit("[%11.6f] %s %s%s\n", Since(), direction, hex.c_str(), note.c_str());
}

bool TracingPort::Open(const std::string& device) {
    const bool ok = m_inner.Open(device);
    Emit("[%11.6f] open %s: %s\n", Since(), device.c_str(),
         ok ? "ok" : m_inner.ErrorText().c_str());
    return ok;
}

void TracingPort::Close() {
    if (m_inner.IsOpen()) {
        Emit("[%11.6f] close %s\n", Since(), m_inner.DevicePath().c_str());
    }
    m_inner.Close();
}

bool TracingPort::SetState(const LineSettings& settings) {
    const bool ok = m_inner.SetState(settings);
    Emit("[%11.6f] line %u bit/s, %d data bits: %s\n", Since(), settings.baudRate,
         settings.byteSize, ok ? "ok" : m_inner.ErrorText().c_str());
    return ok;
}

int TracingPort::Write(const std::uint8_t* data, int n) {
    const int written = m_inner.Write(data, n);
    Line("->", data, written,
         written == n ? "" : " (" + std::to_string(written) + " of " + std::to_string(n) + ")");
    return written;
}

int TracingPort::Read(std::uint8_t* data, int n, std::uint32_t timeoutMs) {
    const double t0 = Since();
    const int got = m_inner.Read(data, n, timeoutMs);
    char note[96];
    std::snprintf(note, sizeof note, "%s(%d of %d bytes in %.1f ms, limit %u ms)",
                  got > 0 ? "  " : "", got, n, (Since() - t0) * 1000.0, timeoutMs);
    Line("<-", data, got, note);
    return got;
}

}  // namespace tolvane
