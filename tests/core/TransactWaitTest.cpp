#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "platform/FineClock.h"
#include "support/ImageFiles.h"
#include "support/ScriptedUnit.h"
#include "support/SimFixture.h"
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

FineNs Median(std::vector<FineNs> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(TransactWait, TheQuietTimeIsCountedFromTheEndOfTheLastExchange) {
    // The window's work between two exchanges, as a sleep of this long: it
    // falls inside the quiet time, or the quiet time inside it.
    struct Case {
        double workMs;
        double medianAtMostMs;  // 2 ms or the work, whichever is longer, plus a wake-up
    };
    const Case cases[] = {{0.0, 3.0}, {1.5, 3.0}, {5.0, 6.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workMs);
        test::PortDoubleBench b;
        const auto work = static_cast<FineNs>(c.workMs * 1e6);
        // A call that the scheduler cut into tells nothing about the quiet
        // time's length: it only counts for the lower bound.
        std::vector<FineNs> uncut;
        for (int i = 0; i < 40; ++i) {
            FineSleepUntil(FineNow() + work);
            const long switches = InvoluntarySwitches();
            // Exchanges with and without a reply, both end an exchange.
            const int rxLen = i % 2;
            b.port.replies.push_back({0xFA});
            ASSERT_EQ(b.dlg.Transact(2, rxLen, 0, 0), rxLen);
            if (InvoluntarySwitches() == switches && i > 0) {
                uncut.push_back(b.port.quietBeforeWrite.back());
            }
        }
        // The first request has no exchange before it on the port double.
        const std::vector<FineNs> quiet(b.port.quietBeforeWrite.begin() + 1,
                                        b.port.quietBeforeWrite.end());
        EXPECT_GE(*std::min_element(quiet.begin(), quiet.end()), 2 * kFineNsPerMs)
            << "no request goes out before 2.0 ms of quiet";
        ASSERT_GE(uncut.size(), 11u);
        EXPECT_LE(Median(uncut), static_cast<FineNs>(c.medianAtMostMs * 1e6))
            << "the work between exchanges is not paid on top of the quiet time";
    }
}

TEST(TransactWait, TheFirstRequestAfterOpeningWaitsFromWhenThePortWasReady) {
    test::PortDoubleBench b;
    b.dlg.DoDataExchange();
    b.dlg.m_strPortDevice = "double";
    ASSERT_EQ(b.dlg.OpenPort(), 0);
    test::PutIdentityRequest(b.dlg);
    ASSERT_EQ(b.dlg.Transact(2, 0, 0, 0), 0);
    ASSERT_EQ(b.port.quietBeforeWrite.size(), 1u);
    EXPECT_GE(b.port.quietBeforeWrite[0], 2 * kFineNsPerMs);
}

TEST(TransactWait, TheUnitHearsTwoMillisecondsOfQuietBeforeEveryRequestOfAConnectAndALoad) {
    test::SimBench b;
    ASSERT_TRUE(b.started);
    test::ProgramImage shape;
    shape.erasedShare = 0.97;
    const auto image = test::MakeProgramImage(shape);
    test::TempDir dir;
    b.dlg->m_strFilePath = dir.Write("BRNR15M_V6.BIN", image);
    b.dlg->m_strFileName = "BRNR15M_V6.BIN";
    b.dlg->m_bAutoLoad = true;
    // Now and then the window takes its time between two frames.
    b.wnd.onDispatch = [](int pass) {
        if (pass % 20 == 0) {
            FineSleepUntil(FineNow() + 3 * kFineNsPerMs / 2);
        }
    };
    b.dlg->OnConnectLoad();
    ASSERT_EQ(b.wnd.GetItemText(1011), "All Done");
    ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
    const sim::Received got = b.unit.Snapshot();
    EXPECT_EQ(b.unit.MemoryImage(0, image.size()), image);
    EXPECT_GE(got.shortestQuietNs, 2 * kFineNsPerMs);
}

}  // namespace
}  // namespace tolvane
