// The stop signals' handlers on Linux, and the eventfd that ends the ports'
// waits for a reply once a stop is asked for.
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/StopRequest.h"
#include "platform/StopWakesThread.h"
#include "platform/posix/StopWake.h"

namespace tolvane {

namespace {

// Made on first need; -1 until then.
std::atomic<int> g_wakeFd{-1};

// The threads a stop passed on is sent to (StopWakesThisThread).
std::mutex g_threadsLock;
std::vector<pthread_t> g_threads;

int MakeWakeFd() {
    static const int fd = [] {
        const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        g_wakeFd.store(made);
        return made;
    }();
    return fd;
}

// A stop signal ends the wait of the thread it reaches (poll returns EINTR);
// the bench engine passes it on with WakeWaitsForStop.
extern "C" void OnStopSignal(int signalNumber) {
    RequestStop(signalNumber);
}

}  // namespace

namespace posix {

int StopWakeFd() {
    return MakeWakeFd();
}

void DrainStopWake() {
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
    }
}

}  // namespace posix

void InstallStopHandlers() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // A record file that may grow no more (a file size limit) fails its write
    // with EFBIG, said on the unit's row, instead of ending the program mid-load.
    sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    // No SA_RESTART: a wait in poll() returns at once with EINTR and the
    // loader sees the request without waiting out a read limit.
    stop.sa_flags = 0;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &stop, nullptr);
    }
}

void WakeWaitsForStop() {
    const int fd = MakeWakeFd();
    // A first interrupt that only asks to finish what is under way ends no wait.
    const int signalNumber = StopSignal();
    if (signalNumber == 0) {
        return;
    }
    if (fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(fd, &one, sizeof one);
    }
    std::lock_guard lock(g_threadsLock);
    for (const pthread_t t : g_threads) {
        pthread_kill(t, signalNumber);
    }
}

StopWakesThisThread::StopWakesThisThread() {
    std::lock_guard lock(g_threadsLock);
    g_threads.push_back(pthread_self());
}

StopWakesThisThread::~StopWakesThisThread() {
    std::lock_guard lock(g_threadsLock);
    const pthread_t self = pthread_self();
    g_threads.erase(std::remove_if(g_threads.begin(), g_threads.end(),
                                   [self](pthread_t t) { return pthread_equal(t, self) != 0; }),
                    g_threads.end());
}

}  // namespace tolvane
