// tolvane: the loader's Qt window.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/LoaderApp.h"
#include "app/LoaderDlg.h"
#include "app/VersionInfo.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "platform/TracingPort.h"
#include "record/Recorder.h"
#include "res/Resource.h"
#include "ui/qt/Environment.h"
#include "ui/qt/QtDialogWindow.h"

namespace {

constexpr const char* kUsage =
    R"(Usage: tolvane [ cN] [ sN] [ xN] [ fFILE]
The loader's window. Each option is a blank, a letter and its value:
  cN     COM port N, 1 to 8
  sN     speed by position: 0 115200, 1 57600, 2 38400, 3 19200, 4 9600 bit/s
  xN     protocol variant; 9 accepts the short identity reply
  fFILE  load FILE at once (everything after the f is the path) and end
Without a display, tolvane-cli loads from a terminal or a script.
)";

bool IsSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    // The argument text is taken before Qt removes the options it knows.
    const std::string args = tolvane::LoaderApp::ArgumentText(argc, argv);

    // Only as the whole argument text: otherwise the text is the window's options.
    if (args == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args == "--version") {
        std::printf("%s  %s\n", tolvane::kProgramTitle,
                    tolvane::GetVersionInfoString("ProductVersion").c_str());
        return 0;
    }
    // Without a display Qt would abort; say so and name the terminal loader instead.
    if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "tolvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                     "use tolvane-cli to load from a terminal or a script\n");
        return 2;
    }

    tolvane::InstallStopHandlers();
    tolvane::ProvideRuntimeDir();
    QApplication app(argc, argv);
    tolvane::QtDialogWindow::KeepNoSettings();
    // Message boxes are captioned with the executable's name without extension.
    QApplication::setApplicationName(
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/pictures/icon%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.brennic.Tolvane"));

    tolvane::QtDialogWindow wnd(tolvane::res::IDD_LOADER);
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
    // The program ends when its dialog ends, with the status of the run
    // (how a load asked for on the command line ended; 128 + n after signal n).
    return status;
}
