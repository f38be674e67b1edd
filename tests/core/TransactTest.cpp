#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/SimFixture.h"
#include "support/TransactBench.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

using test::ElapsedMs;
using test::PutIdentityRequest;

TEST(Transact, ReturnsTheReplyLengthOnceTheWholeReplyHasArrived) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    ASSERT_EQ(bench.dlg->OpenPort(), 0);
    PutIdentityRequest(*bench.dlg);
    // A long allowance: the read must end when the 30 bytes are in, not at the limit.
    const auto t0 = Clock::now();
    EXPECT_EQ(bench.dlg->Transact(2, 30, 5000, 0), 30);
    EXPECT_LT(ElapsedMs(t0), 4000);
    EXPECT_EQ(bench.dlg->m_rxBuf[0], 0xE8);
    EXPECT_EQ(bench.dlg->m_rxBuf[2], 0x1C);
}

TEST(Transact, ShortReplyCountsOnlyWhenAccepted) {
    sim::UnitConfig config;
    config.identityReplyLen = 20;
    test::SimBench bench(config);
    ASSERT_TRUE(bench.started);
    ASSERT_EQ(bench.dlg->OpenPort(), 0);

    PutIdentityRequest(*bench.dlg);
    auto t0 = Clock::now();
    EXPECT_EQ(bench.dlg->Transact(2, 30, 0, 1), 20);
    EXPECT_GE(ElapsedMs(t0), 32 - 1);  // the read waits out the limit of 1 ms x 32 bytes

    PutIdentityRequest(*bench.dlg);
    t0 = Clock::now();
    EXPECT_EQ(bench.dlg->Transact(2, 30, 0, 0), -2);
    EXPECT_GE(ElapsedMs(t0), 32 - 1);
}

TEST(Transact, NothingReceivedGivesZeroAfterTheFullLimitScaledBySpeed) {
    sim::UnitConfig config;
    config.silent = true;
    struct Case {
        int baudSel;
        int extraByteTimes;
        long limitMs;
    };
    const Case cases[] = {{0, 0, 32}, {0, 300, 332}, {4, 300, 664}};
    test::SimBench bench(config);
    ASSERT_TRUE(bench.started);
    for (const auto& c : cases) {
        bench.wnd.SetCurSel(1005, c.baudSel);
        ASSERT_EQ(bench.dlg->OpenPort(), 0);
        PutIdentityRequest(*bench.dlg);
        const auto t0 = Clock::now();
        EXPECT_EQ(bench.dlg->Transact(2, 30, c.extraByteTimes, 1), 0);
        const long took = ElapsedMs(t0);
        EXPECT_GE(took, c.limitMs - 1) << c.baudSel << "/" << c.extraByteTimes;
        EXPECT_LT(took, c.limitMs + 3000);
    }
}

TEST(Transact, DiscardsBytesThatArrivedBeforeTheRequest) {
    sim::UnitConfig config;
    config.replyDelayMs = 100;
    test::SimBench bench(config);
    ASSERT_TRUE(bench.started);
    ASSERT_EQ(bench.dlg->OpenPort(), 0);
    // The identity reply comes after its 32 ms limit ...
    PutIdentityRequest(*bench.dlg);
    EXPECT_EQ(bench.dlg->Transact(2, 30, 0, 1), 0);
    // ... and is waiting in the input when the next request goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bench.dlg->m_txBuf[0] = 0xB0;
    bench.dlg->m_txBuf[1] = 0x01;
    ASSERT_EQ(bench.dlg->Transact(2, 21, 2000, 0), 21);
    EXPECT_NE(bench.dlg->m_rxBuf[0], 0xE8) << "the stale identity reply was taken as the answer";
    EXPECT_EQ(std::string(bench.dlg->m_rxBuf.begin() + 14, bench.dlg->m_rxBuf.begin() + 20),
              config.versionText);
}

}  // namespace
}  // namespace tolvane
