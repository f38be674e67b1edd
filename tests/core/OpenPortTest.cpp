/*
 * Tests LoaderDlg::OpenPort on a simulated unit's device through TermiosPort. The cases cover a
 * missing port selection, the speed table, reopening, exclusive hold and a failed reopen. They
 * also check that only the line format changes while the port is open, and that Close restores the
 * settings found at open. OpenPort returns 0 on success and 1 on failure, and m_nMsPerByte is 0
 * whenever no port is held.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "support/SimFixture.h"

namespace tolvane {
namespace {

TEST(OpenPort, NoPortSelectionNamesComZeroWhichNeverOpens) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    // A selection of -1 leaves the port list empty, which names a port that cannot be opened.
    bench.wnd.SetCurSel(1004, -1);
    EXPECT_EQ(bench.dlg->OpenPort(), 1);
    EXPECT_EQ(bench.dlg->m_nMsPerByte, 0u);
    EXPECT_FALSE(bench.port.IsOpen());
}

TEST(OpenPort, SpeedTableGivesSpeedAndMillisecondsPerByte) {
    struct Case {
        int selection;
        std::uint32_t baud;
        std::uint32_t msPerByte;
    };
    // The -1 case shows that an unselected speed list falls back to 38400. At 8N1 a byte is 10
    // bits, so 9600 baud needs just over 1 ms per byte and gives 2; every faster speed gives 1.
    const Case cases[] = {{0, 115200, 1}, {1, 57600, 1}, {2, 38400, 1},
                          {3, 19200, 1},  {4, 9600, 2},  {-1, 38400, 1}};
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    // One bench serves all cases, so each iteration reopens the port left open by the one before.
    for (const auto& c : cases) {
        bench.wnd.SetCurSel(1005, c.selection);
        ASSERT_EQ(bench.dlg->OpenPort(), 0) << c.selection;
        EXPECT_EQ(bench.dlg->m_nMsPerByte, c.msPerByte) << c.selection;
        LineSettings line;
        ASSERT_TRUE(bench.port.GetState(line));
        EXPECT_EQ(line.baudRate, c.baud) << c.selection;
        EXPECT_EQ(line.byteSize, 8);
        EXPECT_EQ(line.parity, 0);
        EXPECT_EQ(line.stopBits, 0);
    }
}

TEST(OpenPort, ReopensTheSamePortAndFailsForAPortHeldElsewhere) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    ASSERT_EQ(bench.dlg->OpenPort(), 0);
    // A second OpenPort on a port already held must succeed and keep the per-byte time.
    ASSERT_EQ(bench.dlg->OpenPort(), 0);
    EXPECT_EQ(bench.dlg->m_nMsPerByte, 1u);

    // While this dialog holds the port, a second loader cannot have it (the
    // tests run as root, which TIOCEXCL alone would not stop).
    test::MemoryWindow otherWnd;
    // A second dialog with its own window and TermiosPort selects port 0, the same device the
    // bench holds, and must fail with EBUSY.
    TermiosPort otherPort;
    LoaderDlg other(otherWnd, otherPort);
    other.DoDataExchange();
    otherWnd.SetCurSel(1004, 0);
    otherWnd.SetCurSel(1005, 0);
    EXPECT_EQ(other.OpenPort(), 1);
    EXPECT_EQ(other.m_nMsPerByte, 0u);
    EXPECT_EQ(otherPort.ErrorNumber(), EBUSY);
}

TEST(OpenPort, APortThatCannotBeReopenedLeavesNoPortHeld) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    ASSERT_EQ(bench.dlg->OpenPort(), 0);
    // Repointing COM1 at a missing path makes the reopen fail after the old handle has closed. The
    // result is ENOENT with no port held.
    setenv("TOLVANE_COM1", "/dev/tolvane-no-such-device", 1);
    EXPECT_EQ(bench.dlg->OpenPort(), 1);
    EXPECT_EQ(bench.dlg->m_nMsPerByte, 0u);
    EXPECT_FALSE(bench.port.IsOpen());
    EXPECT_EQ(bench.port.ErrorNumber(), ENOENT);
}

TEST(OpenPort, ChangesOnlyTheLineFormatAndPutsTheFoundSettingsBackAtClose) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    // An observer opened before the loader sees the settings of the line.
    const int fd = ::open(bench.unit.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    // Turns on flow control, two stop bits and parity at 9600, so the test can tell which flags
    // OpenPort rewrites and which it keeps.
    before.c_cflag |= CRTSCTS | CSTOPB | PARENB;
    cfsetospeed(&before, B9600);
    cfsetispeed(&before, B9600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);

    ASSERT_EQ(bench.dlg->OpenPort(), 0);
    termios during{};
    ASSERT_EQ(tcgetattr(fd, &during), 0);
    EXPECT_NE(during.c_cflag & CRTSCTS, 0u) << "hardware flow control stays as found";
    EXPECT_EQ(during.c_cflag & (CSTOPB | PARENB), 0u);
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);

    // Closing puts back what OpenPort found: two stop bits and 9600 baud return.
    bench.port.Close();
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_NE(after.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    ::close(fd);
}

}  // namespace
}  // namespace tolvane
