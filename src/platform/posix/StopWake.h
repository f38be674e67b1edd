// How a stop request reaches a port's wait on Linux: one descriptor for the
// whole process, polled beside each port's own.
#pragma once

namespace tolvane::posix {

// An eventfd that is readable while a stop stands that WakeWaitsForStop
// has announced; -1 when none could be made. Each port's
// read ends once on it per stop request and then waits as before, so a
// frame tried again after a stop still gets its answer.
int StopWakeFd();
// Empties it: the stop request it announced was withdrawn (ClearStopRequest).
void DrainStopWake();

}  // namespace tolvane::posix
