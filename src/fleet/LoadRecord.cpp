// A unit's record made from a dialog as a connect, check or load left it:
// for the bench engine's tries and for a window's own loads.
#include "fleet/LoadRecord.h"

#include <span>
#include <utility>

#include "app/LoaderDlg.h"
#include "fleet/PortResolution.h"
#include "fleet/TextOut.h"
#include "image/ModelCatalogue.h"
#include "image/Sha256.h"
#include "load/LoaderFrames.h"
#include "platform/StopRequest.h"
#include "res/Resource.h"

namespace tolvane::fleet {

namespace {

// The dialog's outcome (the exit status it stands for) and the record's.
constexpr std::pair<LoadOutcome, Outcome> kOutcomeOf[] = {
    {LoadOutcome::Loaded, Outcome::Loaded},
    {LoadOutcome::PortNotOpened, Outcome::PortNotOpened},
    {LoadOutcome::UnitRefused, Outcome::UnitRefused},
    {LoadOutcome::FileRefused, Outcome::FileRefused},
    {LoadOutcome::Declined, Outcome::Declined},
    {LoadOutcome::LoadFailed, Outcome::LoadFailed},
};

}  // namespace

// Each case builds the reason from the texts the window shows for that kind of outcome, quoted so
// that empty or odd texts stay visible. A diagnostic is appended in parentheses only when it is
// not empty, so status "No reply" with tip "check cable" reads "No reply" (check cable), the
// status quoted.
std::string ReasonFromWindow(Outcome outcome, const WindowTexts& w, const LoadReport& report) {
    std::string why;
    switch (outcome) {
        case Outcome::PortNotOpened:
            why = Quoted(w.mainStatus);
            if (!w.mainTip.empty()) {
                why += " (" + w.mainTip + ")";
            }
            return why;
        case Outcome::FileRefused:
            why = Quoted(w.fileFirm) + " " + Quoted(w.fileVersion);
            // Both file diagnostics are appended in turn, the firmware's first, each only when
            // present.
            for (const std::string* tip : {&w.fileFirmTip, &w.fileVersionTip}) {
                if (!tip->empty()) {
                    why += " (" + *tip + ")";
                }
            }
            return why;
        case Outcome::Declined:
            return Quoted(w.lastQuestion);
        case Outcome::LoadFailed:
        case Outcome::Stopped:
            why = Quoted(w.mainStatus);
            // For a failed or stopped load, the report's fault text follows after a comma when
            // there is one.
            if (const std::string fault = FaultText(report); !fault.empty()) {
                why += ", " + fault;
            }
            return why;
        // Any other outcome, UnitRefused among them, is told by the main status alone.
        default:
            return Quoted(w.mainStatus);
    }
}

UnitFound FoundOf(const LoaderDlg& dlg) {
    UnitFound u;
    u.connected = dlg.m_bConnected != 0;
    // When no unit was connected, the record carries only connected=false and every other field
    // keeps its default.
    if (!u.connected) {
        return u;
    }
    u.name = GetUnitName(dlg.m_nModel);
    u.model = dlg.m_nModel;
    u.firmware = dlg.m_nUnitFirmware;
    // The version text is cut at its first NUL; with none, find gives npos and the whole string is
    // kept.
    u.versionText = dlg.m_strUnitVersion.substr(0, dlg.m_strUnitVersion.find('\0'));
    u.version = dlg.m_nUnitVersion;
    u.identityCode = dlg.m_nUnitCode;
    return u;
}

WindowTexts TextsOf(const DialogWindow& wnd) {
    WindowTexts w;
    w.mainStatus = wnd.GetItemText(res::IDC_MAIN_STATUS);
    w.fileFirm = wnd.GetItemText(res::IDC_FILE_FIRM);
    w.fileVersion = wnd.GetItemText(res::IDC_FILE_VERSION);
    return w;
}

void FillFromDialog(UnitRecord& r, const LoaderDlg& dlg, const WindowTexts& w, int result,
                    bool declinedAsCurrent, unsigned baud) {
    r.signal = StopSignal();
    r.byOperator = r.signal != 0 && StopByOperator();
    r.connectResult = dlg.m_nConnectResult;
    r.mainStatus = w.mainStatus;
    r.unit = FoundOf(dlg);
    // -1 marks a file the dialog did not accept, whatever kind it last read.
    r.fileKind = dlg.m_bFileValid != 0 ? dlg.m_nFileKind : -1;
    r.fileVersion = dlg.m_nFileVersion;
    r.report = dlg.m_report;
    // A DoModal result of 0 counts as Loaded, even when the dialog's own outcome says otherwise.
    const LoadOutcome outcome = result == 0 ? LoadOutcome::Loaded : dlg.m_nOutcome;
    // An operator's stop takes its status from the report; every other case takes it from the exit
    // status for the outcome and signal.
    r.status = r.byOperator ? OperatorStopStatus(dlg.m_report)
                            : ExitStatusFor(true, outcome, r.signal);
    r.outcome = Outcome::NotAttempted;
    // An outcome missing from the table leaves NotAttempted. The loop has no break, but each
    // dialog outcome appears in the table once.
    for (const auto& [dialog, record] : kOutcomeOf) {
        if (dialog == outcome) {
            r.outcome = record;
        }
    }
    // A signal overrides every outcome. A declined question becomes AlreadyCurrent, with status 0,
    // only when the caller says it was declined for that reason.
    if (r.signal != 0) {
        r.outcome = Outcome::Stopped;
    } else if (r.outcome == Outcome::Declined && declinedAsCurrent) {
        r.outcome = Outcome::AlreadyCurrent;
        r.status = 0;
    }
    // These figures stay 0 for every outcome except a load that succeeded.
    r.seconds = 0;
    r.kbPerS = 0;
    r.lineLimitS = 0;
    r.ratio = 0;
    if (r.outcome == Outcome::AlreadyCurrent) {
        r.reason = "unit version " + std::to_string(r.unit.version) + ", file version " +
                   std::to_string(r.fileVersion);
    } else if (r.outcome == Outcome::Loaded) {
        r.reason.clear();
        const LoadReport& rep = r.report;
        // Ticks are taken as milliseconds. A load from tick 1000 to 31000 gives 30 s, and 245760
        // image bytes over that give 245760/1024/30 = 8 KB/s. A line limit of 24 s then gives a
        // ratio of 1.25.
        r.seconds = static_cast<double>(rep.endTick - rep.startTick) / 1000.0;
        r.kbPerS = r.seconds > 0 ? static_cast<double>(rep.imageBytes) / 1024.0 / r.seconds : 0.0;
        r.lineLimitS = LineLimitSeconds(rep, baud);
        r.ratio = r.lineLimitS > 0 ? r.seconds / r.lineLimitS : 0.0;
    } else if (r.byOperator) {
        r.reason = OperatorStopText(r.report);
    } else {
        // A signal-stopped load whose dialog had failed is described as a failed load, and its
        // reason is prefixed with "signal N, " so that both are told.
        const Outcome shownAs =
            r.outcome == Outcome::Stopped
                ? (dlg.m_nOutcome == LoadOutcome::LoadFailed ? Outcome::LoadFailed
                                                             : Outcome::Stopped)
                : r.outcome;
        r.reason = (r.signal != 0 ? "signal " + std::to_string(r.signal) + ", " : std::string()) +
                   ReasonFromWindow(shownAs, w, r.report);
    }
}

bool WorthRecording(const LoaderDlg& dlg) {
    // The automatic mode always counts. A person's connect counts only when a unit is connected
    // and the file is valid for it.
    return dlg.m_bAutoLoad || (dlg.m_bConnected != 0 && dlg.m_bFileValid != 0);
}

UnitRecord RecordOfWindowLoad(const LoaderDlg& dlg, const DialogWindow& wnd,
                              std::chrono::system_clock::time_point started) {
    // The speeds of the window's list, by position.
    constexpr unsigned kBauds[] = {115200, 57600, 38400, 19200, 9600};
    // The baud comes from the list position; a selection outside 0..4 gives 0.
    const unsigned baud = dlg.m_nBaudSel >= 0 && dlg.m_nBaudSel < 5
                              ? kBauds[static_cast<std::size_t>(dlg.m_nBaudSel)]
                              : 0;
    UnitRecord r;
    r.port.portSel = dlg.m_nPortSel;
    r.port.device = dlg.m_strPortDevice;
    // Without a device path, the port is named from its 0-based selection, so selection 2 is
    // "COM3".
    r.port.name = dlg.m_strPortDevice.empty() ? "COM" + std::to_string(dlg.m_nPortSel + 1)
                                              : dlg.m_strPortDevice;
    r.device = DeviceOf(r.port);
    const AdapterInfo a = AdapterOf(r.port, r.device);
    r.adapter = a.name;
    r.adapterSerial = a.serial;
    r.adapterChip = a.chip;
    r.file = dlg.m_strFilePath;
    const bool loaded = dlg.m_nOutcome == LoadOutcome::Loaded;
    // A window load passes 0 or -1 as the DoModal result and never treats a decline as already
    // current.
    FillFromDialog(r, dlg, TextsOf(wnd), loaded ? 0 : -1, false, baud);
    if (!dlg.m_image.empty()) {
        const std::span<const std::uint8_t> bytes(dlg.m_image.data(), dlg.m_image.size());
        // For a preset (kind 1) longer than its header, the hash skips the header, so it covers
        // the image sent; any other file is hashed whole.
        r.fileSha256 = Sha256Hex(dlg.m_nFileKind == 1 && bytes.size() > kPresetHeaderLen
                                     ? bytes.subspan(kPresetHeaderLen)
                                     : bytes);
    }
    // A window load is a single try. wallSeconds covers the span from `started` to now, not only
    // the load.
    r.tries = 1;
    r.started = started;
    r.ended = std::chrono::system_clock::now();
    r.wallSeconds = std::chrono::duration<double>(r.ended - r.started).count();
    return r;
}

}  // namespace tolvane::fleet
