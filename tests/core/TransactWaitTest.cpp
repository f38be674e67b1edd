#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/Tick.h"
#include "support/ScriptedUnit.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

struct OpenDouble {
    test::MemoryWindow wnd;
    test::PortDouble port;
    LoaderDlg dlg{wnd, port};
    OpenDouble() {
        port.Open("double");
        dlg.m_nMsPerByte = 1;
        port.calls.clear();
    }
};

TEST(TransactWait, CtsReleasedDuringTheWaitSendsTheRequestOnceAndTakesTheReply) {
    constexpr auto kHold = std::chrono::milliseconds(1000);
    OpenDouble b;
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

TEST(TransactWait, TheGapBeforeARequestIsTwoToThreeTicksAtTheMedian) {
    OpenDouble b;
    std::vector<std::uint32_t> ticks;
    for (int i = 0; i < 21; ++i) {
        const std::uint32_t before = GetTickCount();
        ASSERT_EQ(b.dlg.Transact(2, 0, 0, 0), 0);
        ticks.push_back(GetTickCount() - before);
    }
    // Single calls may be stretched by a busy machine; the median is not.
    std::sort(ticks.begin(), ticks.end());
    const std::uint32_t median = ticks[ticks.size() / 2];
    EXPECT_GE(median, 2u);
    EXPECT_LE(median, 3u);
    EXPECT_GE(ticks.front(), 2u) << "no request goes out before its gap";
}

}  // namespace
}  // namespace tolvane
