#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace tolvane::test {

// A pseudo-terminal of the test's own: the master end held open for the
// test's lifetime, so the slave's path names this terminal and no other.
class PtyPair {
  public:
    PtyPair() = default;
    ~PtyPair() {
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Open() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            return false;
        }
        const char* name = ptsname(m_master);
        m_slave = name != nullptr ? name : "";
        return !m_slave.empty();
    }
    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slave; }

  private:
    int m_master = -1;
    std::string m_slave;
};

}  // namespace tolvane::test
