// Transact against the port double: what a pseudo-terminal cannot show (CTS
// held, a short write, the transmitter wait) and the order of the port calls.
// Needs no pseudo-terminal, so it also runs in the Windows build.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TransactBench.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

using test::ElapsedMs;
using test::PutIdentityRequest;
using DoubleBench = test::PortDoubleBench;

TEST(Transact, GivesUpWithoutSendingWhenCtsHoldsForThreeSeconds) {
    DoubleBench b;
    b.port.ctsHeld = true;
    PutIdentityRequest(b.dlg);
    const auto t0 = Clock::now();
    EXPECT_EQ(b.dlg.Transact(2, 30, 0, 1), -1);
    const long took = ElapsedMs(t0);
    EXPECT_GE(took, 3000);
    EXPECT_LT(took, 8000);
    EXPECT_TRUE(b.port.written.empty());
}

TEST(Transact, PurgesBeforeAndAfterTheCtsWaitThenWritesAndReads) {
    DoubleBench b;
    b.port.replies.push_back({0xFA});
    b.port.calls.clear();
    EXPECT_EQ(b.dlg.Transact(133, 1, 5000, 0), 1);
    const std::vector<std::string> expected = {"purge", "cts", "purge", "write", "read"};
    EXPECT_EQ(b.port.calls, expected);
}

TEST(Transact, WithoutReplyWaitsForTheTransmitterEvenAfterAShortWrite) {
    DoubleBench b;
    b.port.calls.clear();
    EXPECT_EQ(b.dlg.Transact(133, 0, 0, 0), 0);
    ASSERT_GE(b.port.calls.size(), 2u);
    EXPECT_EQ(b.port.calls[b.port.calls.size() - 2], "write");
    EXPECT_EQ(b.port.calls.back(), "txempty");

    b.port.writeLimit = 100;
    b.port.calls.clear();
    EXPECT_EQ(b.dlg.Transact(133, 0, 0, 0), -1);
    EXPECT_EQ(b.port.calls.back(), "txempty");
}

TEST(Transact, ShortWriteWithReplyAwaitedReadsNothing) {
    DoubleBench b;
    b.port.writeLimit = 1;
    b.port.replies.push_back({0xFA});
    EXPECT_EQ(b.dlg.Transact(8, 1, 10000, 0), -1);
    EXPECT_TRUE(b.port.readTimeouts.empty());
}

TEST(Transact, ReadLimitIsMsPerByteTimesBytesPlusAllowance) {
    struct Case {
        int tx, rx, extra;
        std::uint32_t ms;
        std::uint32_t limit;
    };
    const Case cases[] = {{2, 30, 0, 1, 32},       {2, 21, 0, 1, 23},       {8, 1, 10000, 1, 10009},
                          {133, 1, 5000, 1, 5134}, {2, 30, 0, 2, 64},       {2, 21, 0, 2, 46},
                          {8, 1, 10000, 2, 20018}, {133, 1, 5000, 2, 10268}};
    for (const auto& c : cases) {
        DoubleBench b;
        b.dlg.m_nMsPerByte = c.ms;
        b.dlg.Transact(c.tx, c.rx, c.extra, 0);
        ASSERT_EQ(b.port.readTimeouts.size(), 1u);
        EXPECT_EQ(b.port.readTimeouts[0], c.limit) << c.tx << "/" << c.rx << "/" << c.ms;
    }
}

TEST(Transact, WaitsTheTwoMillisecondGapBeforeEveryRequest) {
    DoubleBench b;
    const auto t0 = Clock::now();
    for (int i = 0; i < 10; ++i) {
        b.dlg.Transact(2, 0, 0, 0);
    }
    // Each gap is at least one full tick past a 2 ms step of the tick count.
    EXPECT_GE(ElapsedMs(t0), 10);
}

}  // namespace
}  // namespace tolvane
