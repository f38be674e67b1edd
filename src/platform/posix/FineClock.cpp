#include "platform/FineClock.h"

#include <time.h>

#include <cerrno>

namespace tolvane {

FineNs FineNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<FineNs>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void FineSleepUntil(FineNs deadline) {
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                         static_cast<long>(deadline % 1'000'000'000)};
    // A signal handler interrupts the sleep; the deadline is absolute, so it
    // is simply taken up again.
    while (FineNow() < deadline &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace tolvane
