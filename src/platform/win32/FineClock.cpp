// The fine clock on Windows: the performance counter and a high-resolution waitable timer.
#include "platform/FineClock.h"

#include "platform/win32/WindowsHeader.h"

namespace tolvane {

namespace {

// Older SDK headers lack the flag (Windows 10 1803 and later honour it).
constexpr DWORD kHighResolutionTimer = 0x00000002;

std::int64_t CounterFrequency() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
}

// One waitable timer per thread that sleeps (several loads may run at once,
// each on its own thread). Where the system refuses a high-resolution timer,
// Sleep() stands in; the serial port asks for a 1 ms timer period while it is
// open (Win32Port), so those sleeps last about what they ask for.
class SleepTimer {
  public:
    SleepTimer()
        : m_timer(
              CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) {}
    ~SleepTimer() {
        if (m_timer != nullptr) {
            CloseHandle(m_timer);
        }
    }
    SleepTimer(const SleepTimer&) = delete;
    SleepTimer& operator=(const SleepTimer&) = delete;

    void SleepNs(FineNs ns) {
        if (m_timer != nullptr) {
            LARGE_INTEGER due{};
            due.QuadPart = -((ns + 99) / 100);  // relative, in units of 100 ns
            if (SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(m_timer, INFINITE) == WAIT_OBJECT_0) {
                return;
            }
        }
        // What is left, rounded down to whole milliseconds, and the caller
        // looks again and sleeps for the rest; once less than a millisecond is
        // left, 1 ms between looks, so the wake may come up to about a
        // millisecond past the deadline.
        const FineNs ms = ns / kFineNsPerMs;
        Sleep(static_cast<DWORD>(ms > 0 ? ms : 1));
    }

  private:
    HANDLE m_timer;
};

}  // namespace

FineNs FineNow() {
    static const std::int64_t frequency = CounterFrequency();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    const std::int64_t whole = c.QuadPart / frequency;
    const std::int64_t part = c.QuadPart % frequency;
    return whole * 1'000'000'000 + part * 1'000'000'000 / frequency;
}

void FineSleepUntil(FineNs deadline) {
    thread_local SleepTimer timer;
    for (FineNs now = FineNow(); now < deadline; now = FineNow()) {
        timer.SleepNs(deadline - now);
    }
}

}  // namespace tolvane
