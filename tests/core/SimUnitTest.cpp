// The simulated unit, driven from the terminal side of its pty with plain POSIX calls;
// several of them on one rack, served by one thread.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/SimUnit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 3000;  // upper bound for anything that should arrive
constexpr int kQuietMs = 300;  // how long "nothing arrives" is watched

// The loader's end of the line.
class Line {
  public:
    explicit Line(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        termios tio{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~Line() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // Copies are deleted so that only one Line ever closes a given descriptor.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // True only when the whole buffer went out in one write call; a partial write counts as a
    // failure and is not retried.
    bool Write(const Bytes& b) const {
        return ::write(m_fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    }

    // Up to n bytes; returns early when all arrived, when the line hangs up, or at the deadline.
    Bytes Read(std::size_t n, int timeoutMs = kWaitMs) const {
        Bytes out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_fd, POLLIN, 0};
            // The time left is recomputed on each pass, so several partial arrivals share one
            // deadline; a poll timeout or error ends the read with whatever had arrived.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            std::uint8_t buf[256];
            // Reads at most the bytes still wanted, so a following reply stays in the pty for the
            // next Read; with n = 1 and a 21-byte reply waiting, 20 bytes remain.
            const ssize_t got = ::read(m_fd, buf, std::min(sizeof buf, n - out.size()));
            // On a hung-up line poll reports it ready but read gives 0 or fails, which also ends
            // the loop with a short result.
            if (got <= 0) {
                break;
            }
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // True once a read reports the other side gone (hang-up, end of file or EIO).
    bool SeesHangup(int timeoutMs = kWaitMs) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            // A POLLHUP is taken at once, without reading.
            if ((p.revents & POLLHUP) != 0) {
                return true;
            }
            // Data still arriving is read and thrown away, so calling this on a line with unread
            // replies loses them.
            std::uint8_t buf[256];
            const ssize_t got = ::read(m_fd, buf, sizeof buf);
            // A pty's terminal side can report the other side gone as EIO rather than end of file,
            // so both count as a hang-up.
            if (got == 0 || (got < 0 && errno == EIO)) {
                return true;
            }
        }
    }

  private:
    int m_fd;
};

// Free version of the fixture's Ask for the rack tests, which drive several Lines directly; a
// failed write is recorded as a test failure, but the read still runs and returns what came.
Bytes Ask(const Line& line, const Bytes& request, std::size_t replyLen) {
    EXPECT_TRUE(line.Write(request));
    return line.Read(replyLen);
}

const Bytes kIdentityRequest = {0xE0, 0x01};
const Bytes kVersionRequest = {0xB0, 0x01};
const Bytes kAck = {0xFA};
const Bytes kNak = {0xFB};

// The last byte is (type - 0x32) & 0x7F: for 0x70 that gives 0x3E, and for 0x10 the negative
// difference -0x22 masks to 0x5E, both matching the literal frames in
// StartFrameIsAcknowledgedOnlyWithItsCheckByte.
Bytes StartFrame(std::uint8_t type) {
    return {0xF0, 0x00, 0x07, type,
            0x01, 0x2A, 0x2C, static_cast<std::uint8_t>((type - 0x32) & 0x7F)};
}

// F0, 24-bit address MSB first, 128 bytes, sum of bytes 1..131.
Bytes Frame(std::uint32_t address, const Bytes& payload) {
    // One header byte, three address bytes, the payload and a check byte: 133 bytes for a 128-byte
    // payload.
    Bytes f(4 + payload.size() + 1);
    f[0] = 0xF0;
    f[1] = static_cast<std::uint8_t>(address >> 16);
    f[2] = static_cast<std::uint8_t>(address >> 8);
    f[3] = static_cast<std::uint8_t>(address);
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    unsigned sum = 0;
    // The sum skips f[0] and the check byte itself and keeps only its low 8 bits; block 1 with a
    // zero payload gives 0x00 + 0x00 + 0x80 = 0x80.
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
        sum += f[i];
    }
    f.back() = static_cast<std::uint8_t>(sum);
    return f;
}

Bytes BlockFrame(std::uint32_t block, const Bytes& payload) {
    // Each block is 128 bytes, so block 3072 starts at 393216 = 0x060000; the mask keeps only the
    // three address bytes the frame carries, so block numbers from 131072 up would wrap.
    return Frame((block * 128) & 0xFFFFFF, payload);
}

Bytes Fill(std::uint8_t value) {
    return Bytes(128, value);
}

// Values wrap past 0xFF; Counting(0) holds 0..127, which sums to 8128 = 0x1FC0, and that is why
// block 0's expected check byte is 0xC0.
Bytes Counting(std::uint8_t from) {
    Bytes b(128);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(from + i);
    }
    return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The condition is tested before the deadline, so one that already holds returns true at once;
// otherwise it is polled every millisecond on this thread while the unit's own thread changes it.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SimUnitFixture : public ::testing::Test {
  protected:
    // The previous line is closed before its unit is replaced, so a loop of cases can call Begin
    // once per case and each case gets a fresh unit, fresh counters and a fresh pty. The prefix
    // check fails the test when Start gave no terminal device path.
    void Begin(const tolvane::sim::UnitConfig& config = {}) {
        m_line.reset();
        m_unit = std::make_unique<tolvane::sim::SimUnit>(config);
        ASSERT_TRUE(m_unit->Start());
        ASSERT_EQ(m_unit->DevicePath().rfind("/dev/pts/", 0), 0u) << m_unit->DevicePath();
        m_line = std::make_unique<Line>(m_unit->DevicePath());
        ASSERT_TRUE(m_line->IsOpen());
    }
    // Unlike the free Ask, this one takes a timeout, so tests that expect silence wait only
    // kQuietMs.
    Bytes Ask(const Bytes& request, std::size_t replyLen, int timeoutMs = kWaitMs) {
        EXPECT_TRUE(m_line->Write(request));
        return m_line->Read(replyLen, timeoutMs);
    }
    // Every load test must send a start frame first; the asserted ACK ends the test early if the
    // unit did not take it.
    void StartLoad() { ASSERT_EQ(Ask(StartFrame(0x70), 1), kAck); }

    std::unique_ptr<tolvane::sim::SimUnit> m_unit;
    std::unique_ptr<Line> m_line;
};

using SimUnitReplies = SimUnitFixture;
using SimUnitLoad = SimUnitFixture;
using SimUnitFaults = SimUnitFixture;
using SimUnitLine = SimUnitFixture;

Bytes Zeros(std::size_t n) {
    return Bytes(n, 0x00);
}

TEST_F(SimUnitReplies, AnswerEachRequestWithExactlyItsBytes) {
    struct Case {
        const char* name;
        std::function<void(tolvane::sim::UnitConfig&)> setup;
        Bytes request;
        Bytes reply;
    };
    // Bytes 4 to 7 carry identityCode least significant byte first, as the second case shows:
    // 0x701A365A goes out as 5A 36 1A 70.
    const Bytes r15 = {0xE8, 0x00, 0x1C, 0x00, 0x1A, 0x36, 0x1C, 0x70, 0x6B, 0x01, 0x05, 0x00};
    const Bytes version =
        Concat(Concat({0xB8, 0x00, 0x14, 0x00}, Zeros(10)), {'R', '1', '5', 'v', '0', '1', 0x00});
    // Reply lengths follow the configured sizes: the default long reply is 12 + 18 = 30 bytes,
    // identityReplyLen 29 leaves 17 trailing zeros, shortReplyLen 12 grows the short reply from 10
    // to 12 bytes, and the version reply is 4 + 10 + 7 = 21 bytes, or 20 with versionReplyLen 20.
    const Case cases[] = {
        {"long reply, R15, firmware 148, version 5", [](auto&) {}, kIdentityRequest,
         Concat(r15, Zeros(18))},
        {"long reply, R13, firmware 150",
         [](auto& c) {
             c.identityCode = 0x701A365A;
             c.firmware = 150;
         },
         kIdentityRequest,
         Concat({0xE8, 0x00, 0x1C, 0x00, 0x5A, 0x36, 0x1A, 0x70, 0x69, 0x01, 0x05, 0x00},
                Zeros(18))},
        {"long reply, high parts of firmware 404 and version 300, 29 bytes sent",
         [](auto& c) {
             c.identityCode = 0x701C2C39;
             c.firmware = 404;
             c.version = 300;
             c.identityReplyLen = 29;
         },
         kIdentityRequest,
         Concat({0xE8, 0x00, 0x1C, 0x00, 0x39, 0x2C, 0x1C, 0x70, 0x6B, 0x03, 0x2C, 0x02},
                Zeros(17))},
        {"short reply, type 78",
         [](auto& c) { c.shortReply = true; },
         kIdentityRequest,
         {0xE8, 0x00, 0x09, 0x00, 0x78, 0x14, 0x01, 0x05, 0x00, 0x00}},
        {"short reply, type 10, 12 bytes sent",
         [](auto& c) {
             c.shortReply = true;
             c.shortType = 0x10;
             c.shortReplyLen = 12;
         },
         kIdentityRequest,
         {0xE8, 0x00, 0x09, 0x00, 0x10, 0x14, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00}},
        {"raw identity reply",
         [](auto& c) {
             c.rawIdentityReply = {0xE8, 0x01, 0x1C};
         },
         kIdentityRequest,
         {0xE8, 0x01, 0x1C}},
        {"version reply", [](auto&) {}, kVersionRequest, version},
        {"version reply, short text padded with zeros, 20 bytes sent",
         [](auto& c) {
             c.versionText = "R1";
             c.versionReplyLen = 20;
         },
         kVersionRequest,
         Concat(Concat({0xB8, 0x00, 0x14, 0x00}, Zeros(10)), {'R', '1', 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolvane::sim::UnitConfig config;
        c.setup(config);
        Begin(config);
        // A second request in the same write: its reply must follow the first at once,
        // which shows the first reply had exactly the expected length.
        const Bytes follow = c.request == kIdentityRequest ? kVersionRequest : kIdentityRequest;
        const Bytes got = Ask(Concat(c.request, follow), c.reply.size() + 1);
        ASSERT_EQ(got.size(), c.reply.size() + 1);
        EXPECT_EQ(Bytes(got.begin(), got.end() - 1), c.reply);
        // 0xB8 and 0xE8 are the first bytes of the version and identity replies, as the expected
        // replies above begin.
        EXPECT_EQ(got.back(), follow == kVersionRequest ? 0xB8 : 0xE8);
        const auto seen = m_unit->Snapshot();
        // Both counts at one show that the unit parsed both requests of the single write rather
        // than dropping the second as junk.
        EXPECT_EQ(seen.identityRequests, 1);
        EXPECT_EQ(seen.versionRequests, 1);
    }
}

TEST_F(SimUnitLoad, StartFrameIsAcknowledgedOnlyWithItsCheckByte) {
    struct Case {
        Bytes frame;
        Bytes reply;
        int badChecksums;
    };
    Bytes wrongCheck = StartFrame(0x70);
    wrongCheck[7] ^= 0x01;
    // The four good frames differ only in their type byte and the check byte derived from it;
    // wrongCheck flips the check's low bit, and the unit still records that frame in startFrames
    // while answering NAK and counting one bad checksum.
    const Case cases[] = {
        {{0xF0, 0x00, 0x07, 0x6E, 0x01, 0x2A, 0x2C, 0x3C}, kAck, 0},
        {{0xF0, 0x00, 0x07, 0x70, 0x01, 0x2A, 0x2C, 0x3E}, kAck, 0},
        {{0xF0, 0x00, 0x07, 0x78, 0x01, 0x2A, 0x2C, 0x46}, kAck, 0},
        {{0xF0, 0x00, 0x07, 0x10, 0x01, 0x2A, 0x2C, 0x5E}, kAck, 0},
        {wrongCheck, kNak, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.frame));
        Begin();
        EXPECT_EQ(Ask(c.frame, 1), c.reply);
        const auto seen = m_unit->Snapshot();
        ASSERT_EQ(seen.startFrames.size(), 1u);
        EXPECT_EQ(seen.startFrames[0], c.frame);
        EXPECT_EQ(seen.badChecksums, c.badChecksums);
    }
}

TEST_F(SimUnitLoad, BlockFrameIsStoredAtItsAddress) {
    struct Case {
        std::uint32_t block;
        Bytes addressBytes;
        Bytes payload;
        std::uint8_t checksum;
    };
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00}, Counting(0), 0xC0},   {1, {0x00, 0x00, 0x80}, Fill(0x00), 0x80},
        {511, {0x00, 0xFF, 0x80}, Fill(0x5A), 0x7F},  {3072, {0x06, 0x00, 0x00}, Fill(0x00), 0x06},
        {3073, {0x06, 0x00, 0x80}, Fill(0x00), 0x86},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        // The helper's address bytes and check byte are asserted before the unit sees the frame,
        // so a framing error shows up as such and not as a unit fault; block 511 gives 0x00FF80
        // and a sum of 0xFF + 0x80 + 128 × 0x5A = 0x2E7F, low byte 0x7F.
        const Bytes frame = BlockFrame(c.block, c.payload);
        ASSERT_EQ(Bytes(frame.begin() + 1, frame.begin() + 4), c.addressBytes);
        ASSERT_EQ(frame.back(), c.checksum);
        Begin();
        StartLoad();
        EXPECT_EQ(Ask(frame, 1), kAck);
        const auto seen = m_unit->Snapshot();
        ASSERT_EQ(seen.memory.size(), 1u);
        // memory is keyed by byte address, not block number, so block 3073 is found at 393344.
        EXPECT_EQ(seen.memory.begin()->first, c.block * 128);
        EXPECT_EQ(m_unit->MemoryImage(c.block * 128, 128), c.payload);
        EXPECT_EQ(seen.blockFrames, std::vector<Bytes>{frame});
        EXPECT_EQ(seen.badChecksums, 0);
        EXPECT_EQ(seen.outOfSequence, 0);
    }
}

TEST_F(SimUnitLoad, BlockFrameWithBadChecksumIsRejectedThenItsRetryStored) {
    Begin();
    StartLoad();
    const Bytes good = BlockFrame(2, Counting(7));
    Bytes bad = good;
    bad.back() ^= 0x01;
    // A NAKed frame is not stored but is still listed in blockFrames, and the retry of the same
    // block is not counted as out of sequence.
    EXPECT_EQ(Ask(bad, 1), kNak);
    EXPECT_TRUE(m_unit->Snapshot().memory.empty());
    EXPECT_EQ(Ask(good, 1), kAck);
    const auto seen = m_unit->Snapshot();
    EXPECT_EQ(seen.badChecksums, 1);
    EXPECT_EQ(seen.blockFrames, (std::vector<Bytes>{bad, good}));
    EXPECT_EQ(seen.outOfSequence, 0);
    // Block 2 starts at byte 256.
    EXPECT_EQ(m_unit->MemoryImage(256, 128), Counting(7));
}

TEST_F(SimUnitLoad, CountsBlocksOutOfSequence) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> blocks;
        int outOfSequence;
    };
    // Only a lower or equal block counts; a jump forward over unsent blocks does not, and in the
    // repeating case only the second block 1 is counted.
    const Case cases[] = {
        {"rising by one", {0, 1, 2}, 0},
        {"skipping erased blocks", {3072, 3075, 3100}, 0},
        {"going backwards", {5, 4}, 1},
        {"repeating an acknowledged block", {0, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin();
        StartLoad();
        for (const std::uint32_t b : c.blocks) {
            EXPECT_EQ(Ask(BlockFrame(b, Fill(0x11)), 1), kAck);
        }
        EXPECT_EQ(m_unit->Snapshot().outOfSequence, c.outOfSequence);
    }
    // An address between block boundaries.
    Begin();
    StartLoad();
    // Address 0x40 is not a multiple of 128, and this single frame alone counts as out of
    // sequence.
    EXPECT_EQ(Ask(Frame(0x000040, Fill(0x11)), 1), kAck);
    EXPECT_EQ(m_unit->Snapshot().outOfSequence, 1);
}

TEST_F(SimUnitLoad, MemoryImageIsFlatWithFFWhereNothingWasWritten) {
    Begin();
    StartLoad();
    ASSERT_EQ(Ask(BlockFrame(1, Fill(0x01)), 1), kAck);
    ASSERT_EQ(Ask(BlockFrame(3, Fill(0x03)), 1), kAck);
    // The window from byte 64 to 448 spans the unwritten second half of block 0, all of block 1,
    // unwritten block 2 and the first half of block 3: 64 + 128 + 128 + 64 = 384 bytes.
    Bytes expected = Concat(Concat(Bytes(64, 0xFF), Fill(0x01)), Fill(0xFF));
    expected = Concat(expected, Bytes(64, 0x03));
    EXPECT_EQ(m_unit->MemoryImage(64, 384), expected);
}

TEST_F(SimUnitLoad, EndFrameIsRecordedUnansweredAndEndsTheLoad) {
    Begin();
    StartLoad();
    ASSERT_EQ(Ask(BlockFrame(0, Fill(0x00)), 1), kAck);
    const Bytes end = Frame(0xFFFFFF, Fill(0xFF));
    // With address bytes FF FF FF and 128 bytes of 0xFF the sum is 765 + 32640 = 33405 = 0x827D,
    // hence 0x7D.
    ASSERT_EQ(end.back(), 0x7D);
    // The version reply comes first: nothing answered the end frame.
    EXPECT_EQ(Ask(Concat(end, kVersionRequest), 1), Bytes{0xB8});
    EXPECT_TRUE(m_unit->WaitForEndFrame(kWaitMs));
    const auto seen = m_unit->Snapshot();
    EXPECT_EQ(seen.endFrame, end);
    EXPECT_EQ(seen.badChecksums, 0);
    // Drains the other 20 bytes of the 21-byte version reply, so the next Ask reads the ACK and
    // not leftover reply bytes.
    m_line->Read(20);
    // Out of the load, F0 begins an 8-byte start frame again.
    EXPECT_EQ(Ask(StartFrame(0x6E), 1), kAck);
    EXPECT_EQ(m_unit->Snapshot().startFrames.size(), 2u);
}

TEST_F(SimUnitLoad, EndFrameWithBadChecksumStillEndsTheLoad) {
    Begin();
    StartLoad();
    Bytes end = Frame(0xFFFFFF, Counting(1));
    // Flipping the check's top bit makes it wrong; Write is used rather than Ask because nothing
    // answers an end frame.
    end.back() ^= 0x80;
    ASSERT_TRUE(m_line->Write(end));
    EXPECT_TRUE(m_unit->WaitForEndFrame(kWaitMs));
    EXPECT_EQ(m_unit->Snapshot().endFrame, end);
    EXPECT_EQ(m_unit->Snapshot().badChecksums, 1);
    EXPECT_EQ(Ask(StartFrame(0x70), 1), kAck);
}

TEST_F(SimUnitLoad, IdentityRequestBeginsANewConnect) {
    Begin();
    StartLoad();
    EXPECT_EQ(Ask(kIdentityRequest, 30).size(), 30u);
    // Were the load still going, F0 would begin a 133-byte frame and nothing would answer.
    EXPECT_EQ(Ask(StartFrame(0x70), 1), kAck);
}

TEST_F(SimUnitFaults, WrongAcknowledgementOnTheListedTriesOnly) {
    tolvane::sim::UnitConfig config;
    // wrongAckTries maps a block number to the 1-based tries of that block that get a NAK: block 1
    // is refused on its first try and block 2 on its first two.
    config.wrongAckTries[1] = {1};
    config.wrongAckTries[2] = {1, 2};
    Begin(config);
    StartLoad();
    EXPECT_EQ(Ask(BlockFrame(0, Fill(0x00)), 1), kAck);
    EXPECT_EQ(Ask(BlockFrame(1, Fill(0x01)), 1), kNak);
    // Block 1 starts at byte 128; a refused frame leaves nothing there.
    EXPECT_EQ(m_unit->Snapshot().memory.count(128), 0u);
    EXPECT_EQ(Ask(BlockFrame(1, Fill(0x01)), 1), kAck);
    EXPECT_EQ(Ask(BlockFrame(2, Fill(0x02)), 1), kNak);
    EXPECT_EQ(Ask(BlockFrame(2, Fill(0x02)), 1), kNak);
    // Tries go on counting across a new connect.
    EXPECT_EQ(Ask(kIdentityRequest, 30).size(), 30u);
    StartLoad();
    EXPECT_EQ(Ask(BlockFrame(2, Fill(0x02)), 1), kAck);
    const auto seen = m_unit->Snapshot();
    // Six frames: one for block 0, two for block 1 and three for block 2, and none of the retries
    // counts as out of sequence.
    EXPECT_EQ(seen.blockFrames.size(), 6u);
    EXPECT_EQ(seen.memory.size(), 3u);
    EXPECT_EQ(seen.outOfSequence, 0);
    EXPECT_EQ(seen.badChecksums, 0);
}

TEST_F(SimUnitFaults, GarbageComesInTheSameBurstBeforeEveryReply) {
    tolvane::sim::UnitConfig config;
    config.garbageBeforeReply = 3;
    Begin(config);
    // Each burst is three garbage bytes and then the reply, so the identity reply grows to 33
    // bytes and every one-byte ACK is read as four; the garbage includes 0xFA, the same byte as
    // kAck.
    const Bytes garbage = {0x55, 0xFA, 0x00};
    const Bytes reply = Ask(kIdentityRequest, 33);
    ASSERT_EQ(reply.size(), 33u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), Concat(garbage, {0xE8}));
    EXPECT_EQ(Ask(StartFrame(0x70), 4), Concat(garbage, kAck));
    EXPECT_EQ(Ask(BlockFrame(0, Fill(0x00)), 4), Concat(garbage, kAck));
    // The loader may take the garbage for a missing acknowledgement and send the block again.
    EXPECT_EQ(Ask(BlockFrame(0, Fill(0x00)), 4), Concat(garbage, kAck));
    // Here the resent block 0 is not counted, whereas in CountsBlocksOutOfSequence a repeated
    // acknowledged block counts one.
    EXPECT_EQ(m_unit->Snapshot().outOfSequence, 0);
}

TEST_F(SimUnitFaults, SilenceWhereConfigured) {
    tolvane::sim::UnitConfig silent;
    silent.silent = true;
    Begin(silent);
    // A silent unit still receives and counts what it is sent; only the replies are withheld, so
    // each check waits kQuietMs rather than the full wait.
    EXPECT_TRUE(Ask(kIdentityRequest, 1, kQuietMs).empty());
    EXPECT_TRUE(Ask(StartFrame(0x70), 1, kQuietMs).empty());
    EXPECT_EQ(m_unit->Snapshot().identityRequests, 1);
    EXPECT_EQ(m_unit->Snapshot().startFrames.size(), 1u);

    tolvane::sim::UnitConfig quietStart;
    quietStart.silentOnStart = true;
    Begin(quietStart);
    EXPECT_EQ(Ask(kIdentityRequest, 30).size(), 30u);
    EXPECT_TRUE(Ask(StartFrame(0x70), 1, kQuietMs).empty());
    // The start frame still began the load.
    EXPECT_EQ(Ask(BlockFrame(0, Fill(0x00)), 1), kAck);
}

TEST_F(SimUnitFaults, RepliesNeverArriveEarlierThanModelled) {
    struct Case {
        const char* name;
        int delayMs;
        std::uint32_t baud;
        int minMs;
    };
    // In integer arithmetic the paced bound is 320000 / 2400 = 133 ms.
    const Case cases[] = {
        {"late reply", 150, 0, 150},
        // 2 request bytes and 30 reply bytes at 10 bits each.
        {"paced at 2400 bit/s", 0, 2400, (2 + 30) * 10 * 1000 / 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolvane::sim::UnitConfig config;
        config.replyDelayMs = c.delayMs;
        config.paceBaud = c.baud;
        Begin(config);
        const auto sent = Clock::now();
        EXPECT_EQ(Ask(kIdentityRequest, 30).size(), 30u);
        // Only a lower bound is checked, so a slow machine cannot fail this test by answering
        // late.
        EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(c.minMs));
    }
}

TEST_F(SimUnitLine, DropsAndCountsBytesThatBeginNoRequest) {
    Begin();
    // Each of the four bytes before the identity request is dropped and counted, and the request
    // after them is still recognised and answered in full.
    EXPECT_EQ(Ask(Concat({0x11, 0xFA, 0xE0, 0x05}, kIdentityRequest), 30).size(), 30u);
    EXPECT_EQ(m_unit->Snapshot().junkBytes, 4);
}

TEST_F(SimUnitLine, DropsARequestLeftUnfinishedOnAQuietLine) {
    Begin();
    // Three bytes of a start frame and then nothing: the unit counts the request as incomplete
    // once the line stays quiet, and the later full start frame is ACKed, so the dropped bytes
    // were not joined to it.
    ASSERT_TRUE(m_line->Write({0xF0, 0x00, 0x07}));
    ASSERT_TRUE(WaitUntil([&] { return m_unit->Snapshot().incompleteRequests == 1; }));
    EXPECT_EQ(Ask(StartFrame(0x70), 1), kAck);
}

TEST_F(SimUnitLine, KeepsAnsweringAcrossCloseAndReopen) {
    Begin();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The new Line is opened before the assignment closes the old one, so for a moment two
        // terminal-side descriptors are open.
        m_line = std::make_unique<Line>(m_unit->DevicePath());
        ASSERT_TRUE(m_line->IsOpen());
        EXPECT_EQ(Ask(kIdentityRequest, 30).size(), 30u);
    }
    m_line.reset();
    // No terminal side open for a moment: the unit's thread must survive it.
    ASSERT_TRUE(WaitUntil([&] { return m_unit->Snapshot().identityRequests == 3; }));
    m_line = std::make_unique<Line>(m_unit->DevicePath());
    EXPECT_EQ(Ask(kVersionRequest, 21).size(), 21u);
}

TEST_F(SimUnitLine, ReaderSeesTheLineHangUp) {
    Begin();
    EXPECT_EQ(Ask(kIdentityRequest, 30).size(), 30u);
    // The line is hung up from the unit's side here, while the test's Line stays open.
    m_unit->Hangup();
    EXPECT_TRUE(m_line->SeesHangup());

    tolvane::sim::UnitConfig config;
    // closeAfterBlocks = 2 makes the unit hang up once two block frames are in; the third frame
    // written after that is neither recorded nor stored.
    config.closeAfterBlocks = 2;
    Begin(config);
    StartLoad();
    EXPECT_EQ(Ask(BlockFrame(0, Fill(0x00)), 1), kAck);
    EXPECT_EQ(Ask(BlockFrame(1, Fill(0x01)), 1), kAck);
    ASSERT_TRUE(m_line->Write(BlockFrame(2, Fill(0x02))));
    EXPECT_TRUE(m_line->SeesHangup());
    const auto seen = m_unit->Snapshot();
    EXPECT_EQ(seen.blockFrames.size(), 2u);
    EXPECT_EQ(seen.memory.size(), 2u);
}

// Units of one rack, each with the loader's end of its line.
struct Rack {
    explicit Rack(const std::vector<tolvane::sim::UnitConfig>& configs) {
        for (const auto& config : configs) {
            units.push_back(std::make_unique<tolvane::sim::SimUnit>(config, rack));
            // started stands on the right of &&, so Start and the Line's open still run for every
            // unit after an earlier one has failed; the flag only records that something failed.
            started = units.back()->Start() && started;
            lines.push_back(std::make_unique<Line>(units.back()->DevicePath()));
            started = lines.back()->IsOpen() && started;
        }
    }
    // Every unit is given this rack at construction; rack is declared before units and lines, so
    // it is destroyed after them.
    tolvane::sim::SimRack rack;
    std::vector<std::unique_ptr<tolvane::sim::SimUnit>> units;
    std::vector<std::unique_ptr<Line>> lines;
    bool started = true;
};

TEST(SimRack, EveryUnitReceivesItsOwnWholeLoadOnALinePacedOfItsOwn) {
    constexpr std::size_t kUnits = 4;
    constexpr std::uint32_t kBlocks = 24;
    constexpr std::uint32_t kBaud = 460800;
    tolvane::sim::UnitConfig paced;
    paced.paceBaud = kBaud;
    Rack r(std::vector(kUnits, paced));
    ASSERT_TRUE(r.started);
    // The bytes both ways, one after the other on each line, 10 bits each: the start frame
    // and its acknowledgement, every block frame and its; the load then ends with the end frame.
    const auto onTheLine = [](std::int64_t bytes) {
        return std::chrono::nanoseconds(bytes * 10 * 1'000'000'000 / kBaud);
    };
    // At 460800 bit/s and 10 bits a byte, the exchanges of 8 + 1 + 24 × 134 = 3225 bytes take
    // about 69.99 ms, and the 133-byte end frame brings the load to 3358 bytes, about 72.87 ms.
    const auto exchanges = onTheLine(8 + 1 + kBlocks * (133 + 1));
    const auto load = exchanges + onTheLine(133);

    // All at once, each line from a thread of its own as the loader drives them, and each
    // unit with payloads no other unit gets.
    struct Run {
        int acks = 0;
        Clock::duration took{};
    };
    std::vector<Run> runs(kUnits);
    std::vector<std::thread> loaders;
    for (std::size_t u = 0; u < kUnits; ++u) {
        loaders.emplace_back([&, u] {
            const Line& line = *r.lines[u];
            const auto began = Clock::now();
            int acks = line.Write(StartFrame(0x70)) && line.Read(1) == kAck ? 1 : 0;
            for (std::uint32_t b = 0; b < kBlocks; ++b) {
                // Values u × 24 + b go up to 95 for unit 3, so no two payloads of the rack are
                // alike and no value wraps.
                const auto payload = Fill(static_cast<std::uint8_t>(u * kBlocks + b));
                acks += line.Write(BlockFrame(b, payload)) && line.Read(1) == kAck ? 1 : 0;
            }
            line.Write(Frame(0xFFFFFF, Fill(0xFF)));
            // Each thread writes only its own Run, and the main thread reads the runs only after
            // join.
            runs[u].acks = acks;
            runs[u].took = Clock::now() - began;
        });
    }
    for (auto& t : loaders) {
        t.join();
    }

    for (std::size_t u = 0; u < kUnits; ++u) {
        SCOPED_TRACE(u);
        const tolvane::sim::SimUnit& unit = *r.units[u];
        EXPECT_EQ(runs[u].acks, static_cast<int>(1 + kBlocks));
        // The loader thread returns right after writing the end frame, which gets no reply, so the
        // test waits here until the unit has taken it.
        ASSERT_TRUE(unit.WaitForEndFrame(kWaitMs));
        Bytes image;
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            image = Concat(image, Fill(static_cast<std::uint8_t>(u * kBlocks + b)));
        }
        EXPECT_EQ(unit.MemoryImage(0, image.size()), image);
        const auto seen = unit.Snapshot();
        EXPECT_EQ(seen.blockFrames.size(), kBlocks);
        EXPECT_EQ(seen.badChecksums, 0);
        EXPECT_EQ(seen.outOfSequence, 0);
        EXPECT_EQ(seen.junkBytes, 0);
        // Each line keeps its own modelled time, as the unit counts it and as its loader saw.
        EXPECT_GE(std::chrono::nanoseconds(seen.loadNs), load);
        EXPECT_GE(runs[u].took, exchanges);
    }
}

TEST(SimRack, OneUnitsLateReplyHangUpOrStopHoldsBackNoOther) {
    tolvane::sim::UnitConfig late;
    // A delay of ten times the longest wait means unit 0 never answers within this test.
    late.replyDelayMs = 10 * kWaitMs;
    Rack r({late, {}, {}, {}});
    ASSERT_TRUE(r.started);
    // Unit 0 sits on its late reply while the others answer.
    ASSERT_TRUE(r.lines[0]->Write(kIdentityRequest));
    EXPECT_EQ(Ask(*r.lines[1], kIdentityRequest, 30).size(), 30u);
    EXPECT_TRUE(r.lines[0]->Read(1, kQuietMs).empty());

    r.units[1]->Hangup();
    EXPECT_TRUE(r.lines[1]->SeesHangup());
    // Stopping unit 2 and hanging up unit 1 must leave unit 3 answering at once.
    r.units[2]->Stop();
    EXPECT_EQ(Ask(*r.lines[3], kVersionRequest, 21).size(), 21u);
    // A stopped unit of the rack can start again, on a new line.
    ASSERT_TRUE(r.units[2]->Start());
    // The restarted unit's device path is read again for the new line.
    r.lines[2] = std::make_unique<Line>(r.units[2]->DevicePath());
    EXPECT_EQ(Ask(*r.lines[2], StartFrame(0x70), 1), kAck);
    EXPECT_EQ(Ask(*r.lines[3], StartFrame(0x70), 1), kAck);
    // Unit 0 counted its request even though its reply never came within the test.
    EXPECT_EQ(r.units[0]->Snapshot().identityRequests, 1);
}

}  // namespace
