// How the loader's last attempt ended, and the exit status it stands for.
#pragma once

namespace tolvane {

// How the loader's last attempt ended. The values are the exit statuses a
// calling program sees (tolvane-cli, and the window started with a file).
enum class LoadOutcome : int {
    None = 1,            // nothing was attempted to the end (window closed before)
    Loaded = 0,          // "All Done"
    BadCommandLine = 2,  // unknown option, no file, bad speed
    PortNotOpened = 3,   // "Unable to Open Com port"
    UnitRefused = 4,     // "No Response", "Bad Response", "Unrecognised Unit", "Incorrect Hardware"
    FileRefused = 5,     // " Error in File" and its reason
    Declined = 6,        // a version question (or the confirmation) was answered Cancel
    LoadFailed = 7,      // "Load Failed": a frame not acknowledged, the line lost, the end not sent
};

// The exit status of a run: 128 + the signal that stopped it; else, when the
// run was asked to load a file, the outcome's value; else 0.
constexpr int ExitStatusFor(bool loadAsked, LoadOutcome outcome, int stopSignal) {
    if (stopSignal != 0) {
        return 128 + stopSignal;
    }
    return loadAsked ? static_cast<int>(outcome) : 0;
}

}  // namespace tolvane
