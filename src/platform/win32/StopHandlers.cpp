#include <csignal>

#include "platform/StopRequest.h"
#include "platform/win32/WindowsHeader.h"

namespace tolvane {

namespace {

// The console's events, recorded with the numbers of the C runtime's
// signals, so the exit status (128 + the number) reads as on other systems:
//   Ctrl-C                             SIGINT    2  -> 130
//   Ctrl-Break                         SIGBREAK 21  -> 149
//   console closed, log-off, shut-down SIGTERM  15  -> 143
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            RequestStop(SIGINT);
            return TRUE;
        case CTRL_BREAK_EVENT:
            RequestStop(SIGBREAK);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            RequestStop(SIGTERM);
            // The process ends as soon as this handler returns: wait here so
            // the loader can stop between frames and put the port back. The
            // system ends the process anyway after its grace time (5 s).
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// Windows has no SIGPIPE: a write to a closed pipe fails with an error already.
void InstallStopHandlers() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace tolvane
