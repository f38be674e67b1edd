// The console's stop events on Windows, and the event that ends a port's wait for a reply.
#include <csignal>

#include "platform/StopRequest.h"
#include "platform/StopWakesThread.h"
#include "platform/win32/ConsoleEvents.h"
#include "platform/win32/WindowsHeader.h"

namespace tolvane {

namespace {

HANDLE g_stopEvent = nullptr;

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const int signalNumber = win::StopSignalFor(event);
    if (signalNumber == 0) {
        return FALSE;
    }
    RequestStop(signalNumber);
    // A read waiting for a reply (up to about 20 s: the start frame's at
    // 9600 bit/s, 2 ms for each of its 8 + 1 bytes and 10000 more) ends now,
    // as a signal ends one on other systems; the loader then sees the
    // request. A first interrupt that only asks to finish what is under way
    // ends no read.
    if (g_stopEvent != nullptr && StopSignal() != 0) {
        SetEvent(g_stopEvent);
    }
    if (signalNumber == SIGTERM) {
        // The process ends as soon as this handler returns: wait here so the
        // loader can stop between frames and put the port back. The system
        // ends the process anyway after its grace time (5 s).
        Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

namespace win {

int StopSignalFor(unsigned long consoleEvent) {
    switch (consoleEvent) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return SIGTERM;
        default:
            return 0;
    }
}

void* StopEvent() {
    return g_stopEvent;
}

}  // namespace win

void WakeWaitsForStop() {
    if (g_stopEvent != nullptr && StopSignal() != 0) {
        SetEvent(g_stopEvent);
    }
}

// A console read ends on the console's stop events by itself.
StopWakesThisThread::StopWakesThisThread() = default;
StopWakesThisThread::~StopWakesThisThread() = default;

// Windows has no SIGPIPE: a write to a closed pipe fails with an error already.
void InstallStopHandlers() {
    if (g_stopEvent == nullptr) {
        g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace tolvane
