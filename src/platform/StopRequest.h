// The request from outside, or from a window, that a load or a bench stop,
// and the station's "finish what is under way".
#pragma once

namespace tolvane {

// A request from outside (SIGTERM, SIGINT, SIGHUP; on Windows Ctrl-C, Ctrl-Break,
// a closed console) that the program end. The handler only records it; the
// loader looks between frames, puts the port back and ends with 128 + the number.

// Installs the handlers for the stop signals and makes a write to a closed
// pipe, or past the file size limit, an error instead of the end of the
// process (SIGPIPE and SIGXFSZ ignored).
void InstallStopHandlers();

// The signal number asked for, 0 while none was. Safe to call from anywhere.
int StopSignal();

// Records a stop request as the handler would; tests use it directly.
void RequestStop(int signalNumber);
// Ends at once every port's wait for a unit's reply while a stop is asked
// for (a window's Stop; the bench engine passes a stop signal on with it, as
// the signal itself ends only the wait of the thread it reaches). Windows
// sets the stop event that its port waits on beside the read: no read waits
// while the stop stands. Linux makes an eventfd readable that its port polls
// beside the line's descriptor: each port ends one wait per stop request,
// the one under way or else its next, and then waits as before; and it
// sends the stop signal to each thread that asked for it (StopWakesThread.h).
// Does nothing while no stop stands.
void WakeWaitsForStop();
void ClearStopRequest();

// A stop asked for by the person at a window (a bench window's Stop, or its
// close confirmed): every wait ends as for an interrupt (StopSignal() gives
// SIGINT), but it is no signal, and StopByOperator() says so, so that what
// ends is told as stopped by the operator and the exit status is not 128 + n.
// A signal that came first stays a signal.
void RequestOperatorStop();
// Whether the stop request under way is the operator's own.
bool StopByOperator();

// A program that serves units until stopped (a station) takes the first
// interrupt (SIGINT, Ctrl-C) as "finish what is under way": only
// FinishRequested() tells of it. A second interrupt, or any other stop
// signal, is the stop request as usual.
void SetFinishOnFirstInterrupt(bool finishFirst);
// The signal number of that first interrupt, 0 while none came.
int FinishRequested();
// Asks for that finish as the first interrupt would (a window's Finish).
void RequestFinish();

}  // namespace tolvane
