// The stop signals' handlers on Linux, and the eventfd that ends the ports'
// waits for a reply once a stop is asked for.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "platform/StopRequest.h"
#include "platform/posix/StopWake.h"

namespace tolvane {

namespace {

// Made on first need; -1 until then.
std::atomic<int> g_wakeFd{-1};

int MakeWakeFd() {
    static const int fd = [] {
        const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        g_wakeFd.store(made);
        return made;
    }();
    return fd;
}

// A stop signal ends the wait of the thread it reaches (poll returns EINTR);
// the bench engine passes it on to every port with WakeWaitsForStop.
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
    if (fd >= 0 && StopSignal() != 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(fd, &one, sizeof one);
    }
}

}  // namespace tolvane
