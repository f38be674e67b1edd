// tolvane-bench: the bench window, one row per port, several units at once.

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/VersionInfo.h"
#include "fleet/BenchSession.h"
#include "fleet/CommandLine.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "record/Recorder.h"
#include "res/BenchTexts.h"
#include "ui/qt/BenchWindow.h"
#include "ui/qt/Environment.h"
#include "ui/qt/QtDialogWindow.h"
#include "ui/qt/QtSupport.h"

namespace {

// Program name used as the prefix of every message on stderr and as the application name given to
// Qt.
constexpr const char* kProgram = "tolvane-bench";

// True only when the variable exists and is not empty, so an empty DISPLAY counts as no display at
// all.
bool IsSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    tolvane::fleet::CliOptions options;
    std::string error;
    // Parse errors end the program with status 2, the same status used below for the refused port
    // listing, a missing display and a record that can't be opened.
    if (!tolvane::fleet::ParseBenchCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, error.c_str(), kProgram);
        return 2;
    }
    // A password in the record's address: out of the process list at once.
    if (const std::string advice =
            tolvane::record::HidePasswordOfRecord(options.record, argc, argv);
        !advice.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, advice.c_str());
    }
    // Help and version are answered before any display check, so both work from a terminal without
    // a window system.
    if (options.help) {
        std::fputs(tolvane::fleet::BenchUsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s  %s\n", tolvane::res::kBenchTitle,
                    tolvane::GetVersionInfoString("ProductVersion").c_str());
        return 0;
    }
    if (options.listPorts) {
        std::fprintf(stderr,
                     "%s: the window lists the ports itself; tolvane-cli --list-ports "
                     "prints them\n",
                     kProgram);
        return 2;
    }
    // A platform named through QT_QPA_PLATFORM counts as a display even when neither DISPLAY nor
    // WAYLAND_DISPLAY is set.
    if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "%s: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                     "use tolvane-cli to load several units from a terminal or a script\n",
                     kProgram);
        return 2;
    }

    // The engine stops a unit's thread with SIGINT: without the handlers the
    // process would end instead.
    tolvane::InstallStopHandlers();
    tolvane::ProvideRuntimeDir();
    // Qt is shown only the program name, so none of the bench's own options reach Qt's parser;
    // QApplication keeps a reference to this count, so it has to outlive app, which it does as a
    // local of main.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    tolvane::QtDialogWindow::KeepNoSettings();
    QApplication::setApplicationName(QString::fromLatin1(kProgram));
    QApplication::setWindowIcon(tolvane::qtui::AppIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.brennic.TolvaneBench"));

    // The record is opened after the QApplication exists so that a failure can be shown in a
    // message box as well as on stderr.
    tolvane::record::WindowRecord record;
    if (std::string why; !record.Open(kProgram, options.record, options.recordSpool,
                                          options.operatorName, options.stationName, why)) {
        std::fprintf(stderr, "%s: no record can be kept: %s\n", kProgram, why.c_str());
        QMessageBox::critical(
            nullptr, QString::fromUtf8(tolvane::res::kBenchTitle),
            QStringLiteral("No record can be kept:\n") + QString::fromStdString(why));
        return 2;
    }
    int status = 0;
    {
        // The session gets each port it needs from this factory.
        tolvane::fleet::BenchSession session(
            [] { return std::make_unique<tolvane::NativePort>(); });
        // With a record kept and no operator named, the window asks once.
        session.KeepRecord(record.Sink() != nullptr, options.operatorName);
        tolvane::BenchWindow window(session, record.Sink(), record.LocalPath());
        window.Fill(options);
        window.show();
        window.AskOperator([&record](const std::string& name) { record.SetOperator(name); });
        QApplication::exec();
        // Closing has stopped the loads; a window ended otherwise stops them here.
        session.Stop();
        session.Wait();
        // Taken inside the block: the window and session are destroyed before record.Finish runs,
        // after Stop and Wait have ended every load that could still write to the sink.
        status = window.ExitStatus();
    }
    // Rows the line's database has not yet taken are only reported; they do not change the exit
    // status.
    const std::int64_t waiting = record.Finish();
    if (waiting > 0) {
        std::fprintf(stderr, "%s: %lld rows wait for the line's database in %s\n", kProgram,
                     static_cast<long long>(waiting), record.LocalPath().c_str());
    }
    return status;
}
