// The console's events as stop requests, and the event a port's wait ends on.
#pragma once

namespace tolvane::win {

// The signal number a console event is recorded as (RequestStop), so that the
// exit status (128 + the number) reads as on other systems; 0 for an event
// that asks for no stop.
//   Ctrl-C                              SIGINT    2  -> 130
//   Ctrl-Break                          SIGBREAK 21  -> 149
//   console closed, log-off, shut-down  SIGTERM  15  -> 143
int StopSignalFor(unsigned long consoleEvent);

// An event (a HANDLE) set when a stop is asked for, for waits to end on;
// null until InstallStopHandlers ran. It stays set: a wait that wakes checks
// StopSignal() and resets it when the request was withdrawn.
void* StopEvent();

}  // namespace tolvane::win
