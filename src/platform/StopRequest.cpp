#include "platform/StopRequest.h"

#include <atomic>

namespace tolvane {

namespace {

// Lock-free, so the signal handler may store into it.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int StopSignal() {
    return g_stopSignal.load(std::memory_order_relaxed);
}

void RequestStop(int signalNumber) {
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signalNumber, std::memory_order_relaxed);
}

void ClearStopRequest() {
    g_stopSignal.store(0, std::memory_order_relaxed);
}

}  // namespace tolvane
