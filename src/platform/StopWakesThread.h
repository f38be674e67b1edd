// A thread whose blocking waits a stop passed on ends: the bench engine's
// units, whose waits are not all a port's (a question read from a terminal).
#pragma once

namespace tolvane {

// While it lives, WakeWaitsForStop (StopRequest.h) also ends whatever this
// thread blocks in, once per call: on Linux the thread is sent the stop
// signal, which ends a blocking read or poll with EINTR, as the signal
// itself does on the thread it reaches; on Windows a console read ends on the
// console's own stop events and nothing more is done. Made and ended on the
// thread it stands for.
class StopWakesThisThread {
  public:
    StopWakesThisThread();
    ~StopWakesThisThread();
    StopWakesThisThread(const StopWakesThisThread&) = delete;
    StopWakesThisThread& operator=(const StopWakesThisThread&) = delete;
};

}  // namespace tolvane
