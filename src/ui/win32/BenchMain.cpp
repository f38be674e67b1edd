// tolvane-bench.exe: the bench window. It takes the words of tolvane-cli for
// the image, the ports and the bench's options, fills the window in with
// them and loads nothing before Start.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fleet/BenchSession.h"
#include "fleet/CommandLine.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "platform/win32/WideText.h"
#include "record/Recorder.h"
#include "res/BenchTexts.h"
#include "ui/win32/BenchWindow.h"
#include "ui/win32/Win32Headers.h"

namespace {

constexpr int kBadCommandLine = 2;

void Tell(const std::string& text, UINT icon) {
    MessageBoxW(nullptr, tolvane::win::Widen(text).c_str(),
                tolvane::win::Widen(tolvane::res::kBenchTitle).c_str(), MB_OK | icon);
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int show) {
    // The arguments in UTF-8 from the command line as the system keeps it.
    std::vector<std::string> args = tolvane::win::Utf8Arguments();
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC =
        ICC_LISTVIEW_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    tolvane::InstallStopHandlers();

    tolvane::fleet::CliOptions options;
    std::string error;
    if (!tolvane::fleet::ParseBenchCommandLine(static_cast<int>(args.size()), argv.data(), options,
                                               error)) {
        std::string text = error;
        text += "\n\n";
        text += tolvane::fleet::UsageText();
        Tell(text, MB_ICONERROR);
        return kBadCommandLine;
    }
    // A password in the record's address: out of the process list at once
    // (the advice reaches standard error when it goes somewhere).
    if (const std::string advice = tolvane::record::HidePasswordOfRecord(
            options.record, static_cast<int>(args.size()), argv.data());
        !advice.empty()) {
        std::fprintf(stderr, "tolvane-bench: %s\n", advice.c_str());
    }
    if (options.help) {
        Tell(tolvane::fleet::BenchUsageText(), MB_ICONINFORMATION);
        return 0;
    }
    // --record names the record's target; TOLVANE_RECORD when it does not.
    tolvane::record::WindowRecord record;
    if (std::string why; !record.Open("tolvane-bench", options.record, options.recordSpool,
                                          options.operatorName, options.stationName, why)) {
        Tell("No record can be kept:\n" + why, MB_ICONERROR);
        return kBadCommandLine;
    }

    int status = 0;
    {
        tolvane::fleet::BenchSession session(
            [] { return std::unique_ptr<tolvane::SerialPort>(new tolvane::NativePort()); });
        // With a record kept and no operator named, the window asks once.
        session.KeepRecord(record.Sink() != nullptr, options.operatorName);
        tolvane::BenchWindow window(session, record);
        if (!window.Create(options, show)) {
            Tell("The window could not be made.", MB_ICONERROR);
            return kBadCommandLine;
        }
        status = window.Run();
    }
    // Rows for a line's database that wait are sent once more before the end.
    record.Finish();
    return status;
}
