/*
 * Identifies the unit on each chosen serial port at once, one thread per port, and returns a
 * single exit status for the whole bench. The ports are every present port (--all-ports style),
 * the ones named, or COM1 alone. Each thread opens a native or tracing line, drives a LoaderDlg
 * through OnInitDialog and ConnectToUnit, and reads the outcome back from the dialog and its
 * window. It reports as a JSON "done" object on stdout, as a text line on a shared board, or both.
 * After all threads join, the statuses are folded into one.
 */
#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/LoaderDlg.h"
#include "image/ModelCatalogue.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "platform/TracingPort.h"
#include "res/Resource.h"
#include "ui/console/Fleet.h"
#include "ui/console/TextOut.h"
#include "ui/console/UnitBoard.h"
#include "ui/console/UnitRun.h"

namespace tolvane::console {

int RunIdentify(const CliOptions& o, const ConsoleSettings& set, bool trace) {
    // An empty explicit list falls back to COM1; with allPorts the list can still come back empty,
    // which the next check reports.
    const std::vector<PortChoice> ports = o.allPorts ? PresentPorts()
                                          : o.ports.empty()
                                              ? std::vector<PortChoice>{PortChoice{0, "", "COM1"}}
                                              : o.ports;
    if (ports.empty()) {
        std::fprintf(stderr, "%s: no serial port is present (see --list-ports)\n", kProgram);
        return static_cast<int>(LoadOutcome::PortNotOpened);
    }
    // With allPorts even a single port counts as several, so its lines keep the port-name prefix
    // and per-unit settings.
    const bool several = ports.size() > 1 || o.allPorts;
    // The board is not live, so each Line is written at once and never redrawn in place; its mutex
    // keeps lines from different threads whole.
    UnitBoard board(set.err, set.columns, false);
    std::vector<int> statuses(ports.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // Every thread writes only its own statuses[i] and reads shared values that stay unchanged
        // until the joins below.
        threads.emplace_back([&, i] {
            const PortChoice& p = ports[i];
            const std::string device = DeviceOf(p);
            const ConsoleSettings unitSet =
                several ? UnitSettings(set, p, device, &board, -1) : set;
            NativePort native;
            TracingPort traced(native, stderr, several ? p.name + ": " : "");
            // With tracing on, the dialog talks through the TracingPort, which wraps the native
            // port and prefixes its lines with the port name when several run.
            SerialPort& line = trace ? static_cast<SerialPort&>(traced) : native;
            ConsoleWindow wnd(res::IDD_LOADER, unitSet);
            LoaderDlg dlg(wnd, line);
            SetUpForPort(dlg, o, p);
            dlg.OnInitDialog();
            dlg.ConnectToUnit();
            wnd.EndDialog(0);  // the last status text shown
            const int status = dlg.m_bConnected != 0 ? 0 : static_cast<int>(dlg.m_nOutcome);
            // A stop request overrides the outcome with 128 plus the signal number, so signal 2
            // gives 130.
            statuses[i] = StopSignal() != 0 ? 128 + StopSignal() : status;
            const std::string mainStatus = wnd.GetItemText(res::IDC_MAIN_STATUS);
            // The version buffer is cut at its first NUL so trailing bytes never reach the output.
            const std::string versionText =
                dlg.m_strUnitVersion.substr(0, dlg.m_strUnitVersion.find('\0'));
            if (o.json) {
                JsonObject done;
                done.Add("event", "done")
                    .Add("exit_status", statuses[i])
                    .Add("outcome", status == 0   ? "identified"
                                    : status == 3 ? "port_not_opened"
                                                  : "unit_refused")
                    .Add("main_status", mainStatus)
                    .Add("port", device)
                    .Add("baud", o.baud);
                if (dlg.m_bConnected != 0) {
                    done.Add("unit", JsonObject()
                                         .Add("name", GetUnitName(dlg.m_nModel))
                                         .Add("model", dlg.m_nModel)
                                         .Add("firmware", dlg.m_nUnitFirmware)
                                         .Add("version_text", versionText)
                                         .Add("version", dlg.m_nUnitVersion)
                                         .Add("identity_code", Hex32(dlg.m_nUnitCode)));
                }
                std::fputs((done.Text() + "\n").c_str(), stdout);
                std::fflush(stdout);
            }
            // Under --json a successful unit prints only the JSON object unless quiet is set; a
            // failure always gets a text line too.
            if (!o.json || o.quiet || status != 0) {
                const std::string head = (several ? p.name : std::string(kProgram)) + ": ";
                std::string text;
                if (dlg.m_bConnected != 0) {
                    text = head + "unit " + GetUnitName(dlg.m_nModel) + ", firmware " +
                           std::to_string(dlg.m_nUnitFirmware) + ", version " +
                           Quoted(versionText) + " / " + std::to_string(dlg.m_nUnitVersion) +
                           ", identity code " +
                           (dlg.m_nUnitCode != 0 ? Hex32(dlg.m_nUnitCode) : "-") + " on " + device;
                } else {
                    std::string why = Quoted(mainStatus);
                    if (const std::string tip = wnd.ToolTipOf(res::IDC_MAIN_STATUS); !tip.empty()) {
                        why += " (" + tip + ")";
                    }
                    text = head + "no unit: " + why + " (exit status " +
                           std::to_string(statuses[i]) + ")";
                }
                board.Line(text);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // A port that could not be opened says more about the bench than a port
    // without a unit: 3 before 4.
    if (std::find(statuses.begin(), statuses.end(), 3) != statuses.end()) {
        return 3;
    }
    // The list is never empty here because an empty port list returned earlier, so max_element is
    // safe to dereference.
    return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace tolvane::console
