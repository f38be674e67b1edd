#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/posix/TermiosPort.h"
#include "support/PtyPair.h"

namespace tolvane {
namespace {

// A program ends right after its last frame: the port is closed at once. What
// has left the port must reach the other end even when that end has not read
// it yet, as on a pseudo-terminal, where flushing the output at close would
// throw away the other end's unread input.
TEST(TermiosPort, CloseKeepsWhatWasSentButNotYetReadAtTheOtherEnd) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.Open());
    // The terminal side stays open beside the port, as the unit's side of a line would.
    const int keep = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(keep, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(keep, TCSANOW, &raw), 0);

    std::vector<std::uint8_t> frame(133, 0xFF);
    frame[0] = 0xF0;
    frame[132] = 0x7D;
    TermiosPort port;
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.ErrorText();
    ASSERT_EQ(port.Write(frame.data(), static_cast<int>(frame.size())),
              static_cast<int>(frame.size()));
    ASSERT_TRUE(port.Flush(1000));
    port.Close();

    std::vector<std::uint8_t> got;
    std::uint8_t buf[256];
    pollfd p{pty.Master(), POLLIN, 0};
    while (got.size() < frame.size() && ::poll(&p, 1, 500) > 0) {
        const ssize_t n = ::read(pty.Master(), buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, frame);
    ::close(keep);
}

}  // namespace
}  // namespace tolvane
