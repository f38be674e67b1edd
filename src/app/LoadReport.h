#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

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
};

}  // namespace tolvane
