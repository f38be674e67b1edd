// A unit's record from a dialog as a connect, check or load left it, for the
// bench engine's tries and a window's own loads (defined in LoadRecord.cpp).
#pragma once

#include <chrono>
#include <string>

#include "fleet/UnitRecord.h"
#include "platform/DialogWindow.h"

namespace tolvane {
class LoaderDlg;
}

namespace tolvane::fleet {

// What a dialog's window shows that a record tells: the status texts and,
// where the window keeps them readable, the diagnostics beside them and the
// last question asked.
struct WindowTexts {
    std::string mainStatus;
    std::string fileFirm;
    std::string fileVersion;
    std::string mainTip;
    std::string fileFirmTip;
    std::string fileVersionTip;
    std::string lastQuestion;
};
WindowTexts TextsOf(const DialogWindow& wnd);

// The unit as the dialog found it; not connected when it found none.
UnitFound FoundOf(const LoaderDlg& dlg);

// Why a unit was not loaded, in words, from what its window shows: the
// status text and the diagnostic beside it, the question declined, or how
// far a failed load came.
std::string ReasonFromWindow(Outcome outcome, const WindowTexts& w, const LoadReport& report);

// A record's outcome, unit, file, figures and reason, from the dialog as a
// connect, check or load left it. `result` is what its DoModal returned (0:
// the dialog ended after "All Done"); `declinedAsCurrent`: the question was
// declined because the unit holds the file's version already.
void FillFromDialog(UnitRecord& r, const LoaderDlg& dlg, const WindowTexts& w, int result,
                    bool declinedAsCurrent, unsigned baud);

// Whether a window's connect or load is a record's worth: every one of the
// automatic mode; of a person's clicks, those that got as far as a file that
// suits the unit (a connect to look at a unit is no load).
bool WorthRecording(const LoaderDlg& dlg);

// The record of one load in a window (the Qt or the Win32 one), begun at
// `started` and ended now.
UnitRecord RecordOfWindowLoad(const LoaderDlg& dlg, const DialogWindow& wnd,
                              std::chrono::system_clock::time_point started);

}  // namespace tolvane::fleet
