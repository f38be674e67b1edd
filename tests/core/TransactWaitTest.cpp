#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Tick.h"
#include "support/ScriptedUnit.h"
#include "support/TransactBench.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

TEST(TransactWait, CtsReleasedDuringTheWaitSendsTheRequestOnceAndTakesTheReply) {
    constexpr auto kHold = std::chrono::milliseconds(1000);
    test::PortDoubleBench b;
    b.port.calls.clear();
    b.port.replies.push_back(test::LongIdentityReply(test::kR15UnitCode, 148, 5));
    b.dlg.m_txBuf[0] = 0xE0;
    b.dlg.m_txBuf[1] = 0x01;
    const auto t0 = Clock::now();
    b.port.ctsReleaseAt = t0 + kHold;

    EXPECT_EQ(b.dlg.Transact(2, 30, 0, 1), 30);
    // Nothing can be written before CTS lets go.
    EXPECT_GE(Clock::now() - t0, kHold);
    ASSERT_EQ(b.port.written.size(), 1u);
    EXPECT_EQ(b.port.written[0], (std::vector<std::uint8_t>{0xE0, 0x01}));
    const std::vector<std::string> expected = {"purge", "cts", "purge", "write", "read"};
    EXPECT_EQ(b.port.calls, expected);
    EXPECT_EQ(b.dlg.m_rxBuf[0], 0xE8);
}

long InvoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

TEST(TransactWait, TheGapBeforeARequestIsTwoToThreeTicksAtTheMedian) {
    test::PortDoubleBench b;
    b.port.calls.clear();
    // A call that the scheduler cut into tells nothing about the gap: it is
    // measured again. A short rest before each call lets it start on a fresh
    // time slice, so that most calls run uncut even on a busy machine.
    std::vector<std::uint32_t> ticks;
    int calls = 0;
    for (; calls < 400 && ticks.size() < 21; ++calls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const long switches = InvoluntarySwitches();
        const std::uint32_t before = GetTickCount();
        ASSERT_EQ(b.dlg.Transact(2, 0, 0, 0), 0);
        const std::uint32_t took = GetTickCount() - before;
        if (InvoluntarySwitches() == switches) {
            ticks.push_back(took);
        }
    }
    ASSERT_GE(ticks.size(), 11u) << "only " << ticks.size() << " of " << calls
                                 << " calls ran uncut";
    // Single calls may still be stretched (interrupts, a busy host); the median is not.
    std::sort(ticks.begin(), ticks.end());
    const std::uint32_t median = ticks[ticks.size() / 2];
    EXPECT_GE(median, 2u);
    EXPECT_LE(median, 3u);
    EXPECT_GE(ticks.front(), 2u) << "no request goes out before its gap";
}

}  // namespace
}  // namespace tolvane
