// What a load sent and where it stopped: the figures of its report and record.
#pragma once

#include <cstdint>
#include <string>

#include "load/LoaderFrames.h"

namespace tolvane {

// Why a load ended before its end: what happened to the frame it ended on.
enum class FrameFault {
    None,
    Refused,     // the unit answered with something other than the acknowledgement
    Unanswered,  // no answer within the frame's time
    LineLost,    // the frame could not be written, or the line failed while it was awaited
    Stopped,     // a stop was asked for between two frames
};

// What the last load sent, for a summary: filled by OnConnectLoad as it goes.
struct LoadReport {
    std::uint64_t imageBytes =
        0;  // bytes of the checked image sent (a preset file without its header)
    std::uint32_t blocksTotal = 0;    // 128-byte blocks of the image
    std::uint32_t blocksWritten = 0;  // block frames the unit acknowledged
    std::uint32_t blocksSkipped = 0;  // blocks of all 0xFF, not sent (the unit's erased state)
    std::uint64_t bytesOnLine =
        0;  // every byte written for the load: start, blocks with retries, end
    std::uint32_t startTick = 0;  // GetTickCount() before the start frame
    std::uint32_t endTick = 0;    // GetTickCount() after the end frame left
    std::string sha256;           // SHA-256 of the image sent, lower-case hex; empty before a load
    // Where a load that did not end ended: the fault, and the number of the
    // block whose frame met it (-1: the start or the end frame, or none).
    FrameFault fault = FrameFault::None;
    std::int64_t failedBlock = -1;
    bool endFrame = false;  // the fault met the end frame
    // While blocks are sent: the number of the block whose frame is on the
    // line now (-1 before the first), so that a record can note how far a
    // load had come if it never ends.
    std::int64_t blockUnderWay = -1;

    // Frames have reached the unit: its memory no longer holds what it held.
    bool Touched() const { return bytesOnLine > 0; }
};

// The quiet time the line keeps before every request, so that the unit sees
// the end of the previous exchange.
inline constexpr double kQuietBeforeRequestS = 0.002;

// The shortest time a whole load can take at `baud`: every byte both ways at
// 10 bits (a start bit, 8 data bits, a stop bit) and the quiet time before
// every request. Every frame of a load is a request: the start frame, each
// block frame (a repeated one too) and the end frame; each but the end frame
// is answered with one byte.
inline double LineLimitSeconds(const LoadReport& r, unsigned baud) {
    if (baud == 0 || r.bytesOnLine < kStartFrameLen) {
        return 0.0;
    }
    const std::uint64_t frames = 1 + (r.bytesOnLine - kStartFrameLen) / kBlockFrameLen;
    const std::uint64_t answers = frames - 1;
    return static_cast<double>(r.bytesOnLine + answers) * 10.0 / baud +
           static_cast<double>(frames) * kQuietBeforeRequestS;
}

}  // namespace tolvane
