/*
 * Tests how LoaderDlg flushes and closes its port on reconnects, failed loads and successful
 * loads. A PortDouble records each call by name along with each drain timeout, and a ScriptedUnit
 * plays the unit's replies. Each case scripts the unit, runs OpenPort or OnConnectLoad, then
 * checks the outcome, the status texts and the calls since the last "open". It also decodes the
 * frames that reached the wire. A finished load ends with a write, a transmitter wait and a flush
 * and keeps the port open. Every failure closes the port without flushing and zeroes m_nMsPerByte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "platform/StopRequest.h"
#include "support/ImageFiles.h"
#include "support/ScriptedUnit.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

// The calls made on the port since it was last opened.
Calls CallsSinceLastOpen(const test::PortDouble& port) {
    // Searches from the end for the last "open". The reverse iterator's base() points just past
    // it, so "open" itself is left out. With no "open" at all, rend().base() is begin, and every
    // call is returned.
    const auto open = std::find(port.calls.rbegin(), port.calls.rend(), "open");
    return Calls(open.base(), port.calls.end());
}

// An R15 program file whose blocks are mostly erased, so a load takes few frames.
struct ProgramOnDouble {
    // Members are initialised in declaration order: files, then image, then bench. bench's
    // initialiser can therefore write the image into files.
    explicit ProgramOnDouble(bool autoLoad = true)
        : image(MakeImage()),
          bench(files.Write("BRNR15M_V6.BIN", image), "BRNR15M_V6.BIN", autoLoad) {}
    static Bytes MakeImage() {
        test::ProgramImage shape;
        shape.erasedShare = 0.99;
        // The 3 bytes past 327680 form a final block shorter than the rest.
        shape.length = 327680 + 3;  // ends in a short block
        return test::MakeProgramImage(shape);
    }
    test::TempDir files;
    Bytes image;
    test::DoubleLoadBench bench;
};

TEST(ScriptedUnit, SpeaksTheR15IdentityOfTheIdentifyTests) {
    // The reply must be 30 bytes. Its first 12 bytes must match head, and the remaining 18 must
    // all be zero.
    const Bytes r15 = test::LongIdentityReply(0x701C361A, 148, 5);
    ASSERT_EQ(r15.size(), 30u);
    const Bytes head = {0xE8, 0x00, 0x1C, 0x00, 0x1A, 0x36, 0x1C, 0x70, 0x6B, 0x01, 0x05, 0x00};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), r15.begin()));
    EXPECT_TRUE(std::all_of(r15.begin() + 12, r15.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PortClosing, ReopeningAnOpenPortFlushesUnderADeadlineThenClosesThenOpens) {
    struct Case {
        int baudSel;
        std::uint32_t msPerByte;
        bool drains;
    };
    // A port whose output never leaves (CTS held for good) is let go all the same.
    const Case cases[] = {{0, 1, true}, {4, 2, true}, {0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.baudSel << (c.drains ? "" : ", stuck"));
        test::DoubleLoadBench b("", "", false);
        b.wnd.SetCurSel(1005, c.baudSel);
        ASSERT_EQ(b.dlg.OpenPort(), 0);
        ASSERT_EQ(b.dlg.m_nMsPerByte, c.msPerByte);
        // The calls from the first open are cleared, so only the reopen's sequence is compared.
        b.port.calls.clear();
        b.port.drainSucceeds = c.drains;

        EXPECT_EQ(b.dlg.OpenPort(), 0);
        const Calls expected = {"flush", "close", "open", "getstate", "setstate"};
        EXPECT_EQ(b.port.calls, expected);
        ASSERT_EQ(b.port.drainTimeouts.size(), 1u);
        // Long enough for a whole frame still leaving, short enough not to hang a reconnect.
        EXPECT_GE(b.port.drainTimeouts[0], 133 * c.msPerByte);
        EXPECT_LE(b.port.drainTimeouts[0], 10000u);
        EXPECT_TRUE(b.port.IsOpen());
        EXPECT_EQ(b.dlg.m_nMsPerByte, c.msPerByte);
    }
}

TEST(PortClosing, EveryFailureClosesThePortWithoutFlushingIt) {
    enum class Fault { IdentityUnanswered, StartFrameUnanswered, BlockRefusedTwice, StopRequested };
    struct Case {
        const char* name;
        Fault fault;
        LoadOutcome outcome;
        const char* statusText;  // control 1006
        std::size_t blockFrames;
    };
    const Case cases[] = {
        {"identity unanswered", Fault::IdentityUnanswered, LoadOutcome::UnitRefused,
         " No Connection", 0},
        {"start frame unanswered", Fault::StartFrameUnanswered, LoadOutcome::LoadFailed,
         "No Connection", 0},
        {"first block refused twice", Fault::BlockRefusedTwice, LoadOutcome::LoadFailed,
         "No Connection", 2},
        // The stop is seen before the third block is sent: blocks 0 and 1 have gone.
        {"stop requested mid-load", Fault::StopRequested, LoadOutcome::LoadFailed, "No Connection",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOnDouble p;
        test::DoubleLoadBench& b = p.bench;
        // Connected before: the reconnect's own flush is not the failure's.
        ASSERT_EQ(b.dlg.OpenPort(), 0);
        switch (c.fault) {
            case Fault::IdentityUnanswered:
                // An empty reply leaves the identity request unanswered.
                b.unit.Says({});
                break;
            case Fault::StartFrameUnanswered:
                b.unit.Identifies().Says({});
                break;
            case Fault::BlockRefusedTwice:
                // After one acknowledged frame, the two scripted replies refuse block 0 twice, so
                // two block frames reach the wire.
                b.unit.Identifies().Acks(1).Says({0xFB}).Says({0x00, 0xFA});
                break;
            case Fault::StopRequested:
                b.unit.Identifies().AcksWholeLoad(p.image);
                // Events are let through while each frame is on the line:
                // the second time, block 1 is on its way.
                b.wnd.onDispatch = [](int n) {
                    // n counts dispatch rounds. On the second round a stop is requested as a
                    // SIGTERM would request it.
                    if (n == 2) {
                        RequestStop(SIGTERM);
                    }
                };
                break;
        }
        b.dlg.OnConnectLoad();
        // Clearing the request keeps the stop from leaking into the next case or test.
        ClearStopRequest();

        EXPECT_EQ(b.dlg.m_nOutcome, c.outcome);
        // Only the identity failure shows the text with a leading space.
        EXPECT_EQ(b.wnd.GetItemText(1006), c.statusText);
        const Calls since = CallsSinceLastOpen(b.port);
        ASSERT_FALSE(since.empty());
        EXPECT_EQ(since.back(), "close");
        // Since the last open there must be no flush at all and exactly one close, and that close
        // must be the final call.
        EXPECT_EQ(std::count(since.begin(), since.end(), "flush"), 0);
        EXPECT_EQ(std::count(since.begin(), since.end(), "close"), 1);
        EXPECT_FALSE(b.port.IsOpen());
        EXPECT_EQ(b.dlg.m_nMsPerByte, 0u);
        const test::WireLoad wire = test::ReadWire(b.port);
        EXPECT_EQ(wire.blocks.size(), c.blockFrames);
        EXPECT_EQ(wire.endFrames, 0);
        // The dialog stays up after a failure.
        EXPECT_FALSE(b.wnd.ended);
    }
}

TEST(PortClosing, TheEndFrameIsFlushedUnderItsOwnDeadlineAndThePortStaysOpen) {
    // Selections 0 and 4 give 1 and 2 ms per byte, so the end frame's deadline is checked at both
    // values.
    for (const int baudSel : {0, 4}) {
        SCOPED_TRACE(baudSel);
        ProgramOnDouble p;
        test::DoubleLoadBench& b = p.bench;
        b.wnd.SetCurSel(1005, baudSel);
        b.unit.Identifies().AcksWholeLoad(p.image);
        b.dlg.OnConnectLoad();

        EXPECT_EQ(b.dlg.m_nOutcome, LoadOutcome::Loaded);
        EXPECT_EQ(b.wnd.GetItemText(1011), "All Done");
        EXPECT_TRUE(b.wnd.ended);
        const Calls since = CallsSinceLastOpen(b.port);
        ASSERT_GE(since.size(), 3u);
        const Calls tail(since.end() - 3, since.end());
        // The last three calls are the end frame's write, the wait for an empty transmitter and
        // the flush.
        EXPECT_EQ(tail, (Calls{"write", "txempty", "flush"}));
        EXPECT_EQ(std::count(since.begin(), since.end(), "close"), 0);
        EXPECT_TRUE(b.port.IsOpen());
        ASSERT_FALSE(b.port.drainTimeouts.empty());
        // The final drain timeout equals DrainLimitMs(133) and covers at least a whole 133-byte
        // frame at the chosen speed.
        EXPECT_EQ(b.port.drainTimeouts.back(), b.dlg.DrainLimitMs(133));
        EXPECT_GE(b.port.drainTimeouts.back(), 133 * b.dlg.m_nMsPerByte);

        const test::WireLoad wire = test::ReadWire(b.port);
        EXPECT_TRUE(wire.wellFormed && wire.startFirst && wire.endLast);
        EXPECT_EQ(wire.endFrames, 1);
        // The number of block frames must equal what test::DataBlocks computes for the image.
        EXPECT_EQ(wire.blocks.size(), test::DataBlocks(p.image));
    }
}

TEST(PortClosing, AnEndFrameThatDoesNotLeaveInTimeIsAFailedLoad) {
    struct Case {
        const char* name;
        // drains governs both the transmitter wait and the flush, so the first case fails at the
        // wait. The second case fails only at the flush.
        bool drains;  // the transmitter wait and the flush
        bool flushes;
    };
    const Case cases[] = {{"transmitter never empties", false, true},
                          {"flush times out", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOnDouble p;
        test::DoubleLoadBench& b = p.bench;
        b.unit.Identifies().AcksWholeLoad(p.image);
        b.port.drainSucceeds = c.drains;
        b.port.flushSucceeds = c.flushes;
        b.dlg.OnConnectLoad();

        EXPECT_EQ(b.dlg.m_nOutcome, LoadOutcome::LoadFailed);
        EXPECT_EQ(b.wnd.GetItemText(1011), "Load Failed");
        EXPECT_EQ(b.wnd.GetItemText(1006), "No Connection");
        const auto texts = b.wnd.TextsOf(1011);
        // TextsOf returns every text ever set on 1011, so "All Done" must never appear, even
        // briefly.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "All Done"), 0);
        EXPECT_FALSE(b.wnd.ended);
        EXPECT_FALSE(b.port.IsOpen());
        EXPECT_EQ(b.dlg.m_nMsPerByte, 0u);
        EXPECT_EQ(b.port.calls.back(), "close");
        // Load Now is enabled again after the failure.
        EXPECT_TRUE(b.wnd.IsItemEnabled(1009));
    }
}

}  // namespace
}  // namespace tolvane
