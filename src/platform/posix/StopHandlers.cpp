#include <signal.h>

#include <initializer_list>

#include "platform/StopRequest.h"

namespace tolvane {

namespace {

extern "C" void OnStopSignal(int signalNumber) {
    RequestStop(signalNumber);
}

}  // namespace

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

void WakeWaitsForStop() {}

}  // namespace tolvane
