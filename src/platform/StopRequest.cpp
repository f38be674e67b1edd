// The stop and finish requests, kept in lock-free atomics a signal handler may set.
#include "platform/StopRequest.h"

#include <atomic>
#include <csignal>

namespace tolvane {

namespace {

// Lock-free, so the signal handler may store into it.
std::atomic<int> g_stopSignal{0};
std::atomic<int> g_finishSignal{0};
std::atomic<bool> g_finishFirst{false};
std::atomic<bool> g_byOperator{false};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

int StopSignal() {
    return g_stopSignal.load(std::memory_order_relaxed);
}

void RequestStop(int signalNumber) {
    if (signalNumber == SIGINT && g_finishFirst.load(std::memory_order_relaxed)) {
        int noFinish = 0;
        if (g_finishSignal.compare_exchange_strong(noFinish, signalNumber,
                                                   std::memory_order_relaxed)) {
            return;
        }
    }
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signalNumber, std::memory_order_relaxed);
}

void RequestOperatorStop() {
    // Told apart before the request is seen: a unit that finds it stopped
    // finds it the operator's.
    const bool already = g_byOperator.exchange(true, std::memory_order_relaxed);
    int none = 0;
    if (!g_stopSignal.compare_exchange_strong(none, SIGINT, std::memory_order_relaxed) &&
        !already) {
        g_byOperator.store(false, std::memory_order_relaxed);  // a signal came first
    }
}

bool StopByOperator() {
    return g_byOperator.load(std::memory_order_relaxed) &&
           g_stopSignal.load(std::memory_order_relaxed) != 0;
}

void ClearStopRequest() {
    g_byOperator.store(false, std::memory_order_relaxed);
    g_stopSignal.store(0, std::memory_order_relaxed);
    g_finishSignal.store(0, std::memory_order_relaxed);
}

void SetFinishOnFirstInterrupt(bool finishFirst) {
    g_finishFirst.store(finishFirst, std::memory_order_relaxed);
}

void RequestFinish() {
    int none = 0;
    g_finishSignal.compare_exchange_strong(none, SIGINT, std::memory_order_relaxed);
}

int FinishRequested() {
    return g_finishSignal.load(std::memory_order_relaxed);
}

}  // namespace tolvane
