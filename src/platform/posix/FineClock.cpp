// The fine clock on Linux: CLOCK_MONOTONIC and clock_nanosleep to an absolute time.
#include "platform/FineClock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace tolvane {

FineNs FineNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<FineNs>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void FineSleepUntil(FineNs deadline) {
    // Linux lets a sleep of an ordinary thread run up to 50 us late, to
    // gather wake-ups; that would be paid before every request. The calling
    // thread's slack is set to the least, once.
    thread_local const bool exact = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(exact);
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                         static_cast<long>(deadline % 1'000'000'000)};
    // A signal handler interrupts the sleep; the deadline is absolute, so it
    // is simply taken up again.
    while (FineNow() < deadline &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace tolvane
