// The fine clock: nanoseconds on a monotonic clock, and sleeping to an absolute time.
#pragma once

#include <cstdint>

namespace tolvane {

// Nanoseconds on a monotonic clock much finer than the millisecond tick of
// GetTickCount(): for the quiet time before a request, which must never fall
// short of its 2.0 ms, and for anything else measured in fractions of a
// millisecond. Only differences mean something.
using FineNs = std::int64_t;

inline constexpr FineNs kFineNsPerMs = 1'000'000;

FineNs FineNow();

// Sleeps until FineNow() has reached `deadline` (returns at once when it has),
// without spinning: an absolute-time sleep on the monotonic clock, or on
// Windows a high-resolution waitable timer. Never returns early; late by the
// system's wake-up latency, a fraction of a millisecond.
void FineSleepUntil(FineNs deadline);

}  // namespace tolvane
