/*
 * Builds the bytes a scripted unit answers with and reads back what the loader wrote. The
 * ScriptedUnit methods queue replies on the port double's deque, each taken by one Read in order,
 * and AcksWholeLoad counts the acks it needs through DataBlocks. ReadWire walks the recorded
 * writes from the wire layout alone, sorting them into start, block and end frames and setting
 * flags for their order and shape.
 */
#include "support/ScriptedUnit.h"

#include <algorithm>

namespace tolvane::test {

namespace {

constexpr std::size_t kIdentityReplyLen = 30;
constexpr std::size_t kVersionReplyLen = 21;
constexpr std::size_t kVersionTextAt = 14;
constexpr std::size_t kVersionTextLen = 6;
constexpr std::size_t kBlock = 128;
constexpr std::size_t kStartLen = 8;
constexpr std::size_t kFrameLen = 133;
constexpr std::uint32_t kEndAddress = 0xFFFFFF;

}  // namespace

std::vector<std::uint8_t> LongIdentityReply(std::uint32_t code, int firmware, int version) {
    std::vector<std::uint8_t> r(kIdentityReplyLen, 0x00);
    r[0] = 0xE8;
    r[2] = 0x1C;
    for (std::size_t i = 0; i < 4; ++i) {
        r[4 + i] = static_cast<std::uint8_t>(code >> (8 * i));
    }
    // With the default firmware 148: 148 & 0x7F is 20, so this byte is 107, and 148 >> 7 puts 1 in
    // the next.
    r[8] = static_cast<std::uint8_t>(127 - (firmware & 0x7F));
    r[9] = static_cast<std::uint8_t>(firmware >> 7);
    // Version 5 gives 5 here and 0 in the byte after.
    r[10] = static_cast<std::uint8_t>(version & 0x7F);
    r[11] = static_cast<std::uint8_t>(version >> 7);
    return r;
}

std::vector<std::uint8_t> VersionReply(const std::string& text) {
    std::vector<std::uint8_t> r(kVersionReplyLen, 0x00);
    r[0] = 0xB8;
    r[2] = 0x14;
    // Text longer than six characters is cut; shorter text leaves zeros in the rest.
    for (std::size_t i = 0; i < kVersionTextLen && i < text.size(); ++i) {
        r[kVersionTextAt + i] = static_cast<std::uint8_t>(text[i]);
    }
    return r;
}

ScriptedUnit& ScriptedUnit::Identifies(std::uint32_t code, int firmware, int version) {
    m_port.replies.push_back(LongIdentityReply(code, firmware, version));
    // The version text is the same whatever identity code was given.
    m_port.replies.push_back(VersionReply("R15v01"));
    return *this;
}

ScriptedUnit& ScriptedUnit::Acks(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        m_port.replies.push_back({kUnitAck});
    }
    return *this;
}

ScriptedUnit& ScriptedUnit::Says(std::vector<std::uint8_t> bytes) {
    m_port.replies.push_back(std::move(bytes));
    return *this;
}

ScriptedUnit& ScriptedUnit::AcksWholeLoad(const std::vector<std::uint8_t>& image) {
    // One ack for the start frame and one per data block: a 300-byte image whose middle block is
    // all 0xFF has 2 data blocks, so 3 acks.
    return Acks(1 + DataBlocks(image));
}

std::size_t DataBlocks(const std::vector<std::uint8_t>& image) {
    std::size_t n = 0;
    // The last block may be short: for 300 bytes it covers 256..299.
    for (std::size_t at = 0; at < image.size(); at += kBlock) {
        const auto from = image.begin() + static_cast<std::ptrdiff_t>(at);
        const auto to =
            image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + kBlock));
        if (std::any_of(from, to, [](std::uint8_t b) { return b != 0xFF; })) {
            ++n;
        }
    }
    return n;
}

WireLoad ReadWire(const PortDouble& port, std::size_t firstWrite) {
    WireLoad wire;
    for (std::size_t i = firstWrite; i < port.written.size(); ++i) {
        const std::vector<std::uint8_t>& w = port.written[i];
        // Reset on every write, so it stays true only when the final write is an end frame.
        wire.endLast = false;
        if (w.size() == kStartLen && w[0] == 0xF0 && w[1] == 0x00 && w[2] == 0x07) {
            // A second start frame, or one after any block, clears startFirst; the later frame
            // replaces the earlier.
            if (!wire.startFrame.empty() || !wire.blocks.empty() || wire.endFrames > 0) {
                wire.startFirst = false;
            }
            wire.startFrame = w;
            continue;
        }
        // Any write of another length or lead byte is skipped and marks the load malformed.
        if (w.size() != kFrameLen || w[0] != 0xF0) {
            wire.wellFormed = false;
            continue;
        }
        WireLoad::BlockFrame f;
        // Address is big-endian in bytes 1..3.
        f.address = static_cast<std::uint32_t>(w[1]) << 16 | static_cast<std::uint32_t>(w[2]) << 8 |
                    static_cast<std::uint32_t>(w[3]);
        std::copy(w.begin() + 4, w.begin() + 4 + kBlock, f.payload.begin());
        unsigned sum = 0;
        // The checksum is the low byte of the sum of the address and payload bytes, compared with
        // the frame's last byte.
        for (std::size_t k = 1; k <= 131; ++k) {
            sum += w[k];
        }
        f.checksumOk = (sum & 0xFFu) == w[132];
        // A block or end frame before any start frame clears startFirst.
        if (wire.startFrame.empty()) {
            wire.startFirst = false;
        }
        if (f.address == kEndAddress) {
            ++wire.endFrames;
            wire.endFrame = f;
            wire.endLast = true;
        } else {
            wire.blocks.push_back(f);
        }
    }
    return wire;
}

}  // namespace tolvane::test
