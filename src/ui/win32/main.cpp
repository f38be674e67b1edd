// tolvane.exe: the loader's Win32 window.
#include <string>

#include "app/LoaderApp.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "platform/TracingPort.h"
#include "record/Recorder.h"
#include "res/Resource.h"
#include "ui/win32/WideArguments.h"
#include "ui/win32/Win32DialogWindow.h"
#include "ui/win32/Win32Headers.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    // The command line as the system passes it, in UTF-16 whatever the code page.
    const std::string args = tolvane::win::ArgumentText(GetCommandLineW());

    // The progress bar and the tooltips are common controls.
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    tolvane::InstallStopHandlers();

    tolvane::Win32DialogWindow wnd(tolvane::res::IDD_LOADER);
    tolvane::NativePort port;
    // TOLVANE_TRACE=1: every request and reply in hex on standard error.
    tolvane::TracingPort traced(port, stderr);
    tolvane::SerialPort& line =
        tolvane::TracingPort::Wanted() ? static_cast<tolvane::SerialPort&>(traced) : port;
    // TOLVANE_RECORD: a row for every load, kept as tolvane-cli keeps it.
    tolvane::record::WindowRecord record;
    if (std::string why; !record.Open("tolvane", why)) {
        wnd.MessageBox("No record can be kept:\n" + why, tolvane::MsgButtons::Ok);
        return 2;
    }
    int status = 0;
    tolvane::LoaderApp::InitInstance(args, wnd, line, &status, record.Hook(wnd));
    // The status of the run: how a load asked for on the command line ended;
    // 128 + n after stop request n.
    return status;
}
