#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/LoaderApp.h"
#include "platform/StopRequest.h"
#include "platform/TracingPort.h"
#include "support/ImageFiles.h"
#include "support/SimFixture.h"
#include "support/TransactBench.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PortSafety, APortAnotherProgramHoldsExclusivelyIsRefusedAsBusyEvenForRoot) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    // Another program: exclusive mode only, no lock (what most terminal programs do).
    const int other = ::open(bench.unit.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    bench.dlg->ConnectToUnit();
    EXPECT_EQ(bench.wnd.GetItemText(1011), "Unable to Open Com port");
    EXPECT_NE(bench.wnd.Item(1011).toolTip.find("in use by another program"), std::string::npos)
        << bench.wnd.Item(1011).toolTip;
    EXPECT_EQ(bench.unit.Snapshot().identityRequests, 0);

    // Once it lets go, the port is ours again.
    ioctl(other, TIOCNXCL);
    ::close(other);
    bench.dlg->ConnectToUnit();
    EXPECT_EQ(bench.wnd.GetItemText(1011), "Good Response");
}

// A mostly erased R15 program image, quick to load, on "COM 1" = a simulated unit.
struct QuickLoad : test::SimBench {
    QuickLoad() {
        test::ProgramImage shape;
        shape.erasedShare = 0.9;
        image = test::MakeProgramImage(shape);
        path = files.Write("BRNR15M_V6.BIN", image);
    }
    test::TempDir files;
    Bytes image;
    std::string path;
};

// A stop passed on to the ports ends each port's wait for a reply once: the
// wait under way, or else the next. A frame tried again afterwards gets its
// answer, a withdrawn stop ends nothing, and the next stop ends a wait again.
// (The limits are ten minutes: a wait that is not ended fails the test by
// its own time limit, never by a measured time.)
TEST(PortSafety, AStopPassedOnEndsOneWaitOfEachPortPerRequest) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    ASSERT_EQ(bench.dlg->OpenPort(), 0);
    constexpr std::uint32_t kTenMinutesMs = 600000;
    std::uint8_t byte = 0;
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        RequestStop(sig);
        WakeWaitsForStop();
        // Nothing was asked: only the stop ends this wait.
        EXPECT_EQ(bench.port.Read(&byte, 1, kTenMinutesMs), 0);
        EXPECT_EQ(bench.port.ErrorNumber(), EINTR);
        test::PutIdentityRequest(*bench.dlg);
        EXPECT_EQ(bench.dlg->Transact(2, 30, kTenMinutesMs, 0), 30) << "the next reply is awaited";
        ClearStopRequest();
        test::PutIdentityRequest(*bench.dlg);
        EXPECT_EQ(bench.dlg->Transact(2, 30, kTenMinutesMs, 0), 30)
            << "a stop withdrawn ends nothing";
    }
    // Without a stop standing there is nothing to pass on.
    WakeWaitsForStop();
    test::PutIdentityRequest(*bench.dlg);
    EXPECT_EQ(bench.dlg->Transact(2, 30, kTenMinutesMs, 0), 30);
}

TEST(PortSafety, ATraceReaderThatGoesAwayMidLoadCostsNothing) {
    InstallStopHandlers();
    QuickLoad b;
    ASSERT_TRUE(b.started);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* out = fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    TracingPort traced(b.port, out);
    test::MemoryWindow wnd;
    wnd.onDispatch = [&](int pass) {
        if (pass == 100) {
            ::close(fds[0]);  // the reader of standard error is gone
        }
    };
    int status = -1;
    LoaderApp::InitInstance("- c1 s0 f" + b.path, wnd, traced, &status);
    std::fclose(out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(wnd.GetItemText(1011), "All Done");
    ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
    EXPECT_EQ(b.unit.MemoryImage(0, b.image.size()), b.image);
}

TEST(PortSafety, AStopSignalMidLoadEndsBetweenFramesAndPutsTheLineBack) {
    InstallStopHandlers();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        QuickLoad b;
        ASSERT_TRUE(b.started);
        // The line as another program left it: 9600 bit/s, canonical mode.
        termios before{};
        {
            const int fd = ::open(b.unit.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(tcgetattr(fd, &before), 0);
            cfsetospeed(&before, B9600);
            cfsetispeed(&before, B9600);
            before.c_lflag |= ICANON;
            ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
            ASSERT_EQ(tcgetattr(fd, &before), 0);
            ::close(fd);
        }
        test::MemoryWindow wnd;
        wnd.onDispatch = [&](int pass) {
            if (pass == 100) {
                raise(sig);
            }
        };
        int status = -1;
        LoaderApp::InitInstance("- c1 s0 f" + b.path, wnd, b.port, &status);
        ClearStopRequest();
        EXPECT_EQ(status, 128 + sig);
        EXPECT_EQ(wnd.GetItemText(1011), "Load Failed");
        EXPECT_FALSE(b.port.IsOpen());
        const sim::Received got = b.unit.Snapshot();
        EXPECT_TRUE(got.endFrame.empty());
        EXPECT_LT(got.blockFrames.size(), 300u);

        termios after{};
        const int fd = ::open(b.unit.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(tcgetattr(fd, &after), 0);
        ::close(fd);
        EXPECT_EQ(cfgetospeed(&after), B9600);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
    }
}

}  // namespace
}  // namespace tolvane
