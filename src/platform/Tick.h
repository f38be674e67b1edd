// The millisecond tick the loader measures its deadlines by.
#pragma once

#include <cstdint>

namespace tolvane {

// Our own tick (tolvane::GetTickCount, not the system call of that name, on
// every platform): milliseconds on the monotonic clock, truncated to 32 bits,
// so it wraps after ~49.7 days. Whole milliseconds only: the quiet time
// before a request is measured on the fine clock (FineClock.h) instead.
std::uint32_t GetTickCount();

// Whether tick `now` has reached `deadline`; correct across the wrap as long
// as the two are less than 2^31 ms apart.
constexpr bool TickReached(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}

}  // namespace tolvane
