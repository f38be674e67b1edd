#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace tolvane::test {

// A pseudo-terminal whose terminal side is a child's standard input, with
// what a person typed already waiting in it.
class TypedInput {
  public:
    explicit TypedInput(const std::string& typed) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            return;
        }
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave >= 0 && !typed.empty()) {
            m_ok =
                ::write(m_master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
        } else {
            m_ok = m_slave >= 0;
        }
    }
    ~TypedInput() {
        if (m_slave >= 0) {
            ::close(m_slave);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    TypedInput(const TypedInput&) = delete;
    TypedInput& operator=(const TypedInput&) = delete;
    bool Ok() const { return m_ok; }
    int Terminal() const { return m_slave; }
    int Master() const { return m_master; }

  private:
    int m_master = -1;
    int m_slave = -1;
    bool m_ok = false;
};

// Everything a program writes to a terminal, read from its other side while
// the program runs.
class TerminalCapture {
  public:
    explicit TerminalCapture(int master)
        : m_reader([this, master] {
              char buf[4096];
              pollfd p{master, POLLIN, 0};
              while (!m_done || ::poll(&p, 1, 0) > 0) {
                  if (::poll(&p, 1, 50) > 0) {
                      const ssize_t n = ::read(master, buf, sizeof buf);
                      if (n <= 0) {
                          break;
                      }
                      m_shown.append(buf, static_cast<std::size_t>(n));
                  }
              }
          }) {}
    ~TerminalCapture() { Stop(); }
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;
    // Stops reading once what is waiting is read; then Shown() is whole.
    const std::string& Stop() {
        m_done = true;
        if (m_reader.joinable()) {
            m_reader.join();
        }
        return m_shown;
    }

  private:
    std::atomic<bool> m_done{false};
    std::string m_shown;
    std::thread m_reader;
};

}  // namespace tolvane::test
