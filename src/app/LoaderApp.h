// The application object that starts the loader's dialog.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tolvane {

class LoaderDlg;
class DialogWindow;
class SerialPort;

// The application: reads the command line into the dialog and runs it.
class LoaderApp {
  public:
    // The argument text: the arguments after the program's name joined with
    // single blanks, leading white space (codes up to 0x20) removed.
    static std::string ArgumentText(int argc, const char* const* argv);

    // Reads the options " c", " s", " x" and " f" of `args` into the dialog's fields.
    static void ReadOptions(const std::string& args, LoaderDlg& dlg);

    // Constructs the dialog on `wnd` and `port`, applies the options, runs it
    // modally; false once it has ended, so the program ends. `exitStatus`, when
    // given, receives the process's exit status (ExitStatusFor): when the
    // command line asked for a load, how it ended; 128 + n after stop signal n.
    // `onLoadEnded`, when given, is called each time a load ends (see
    // LoaderDlg::m_onLoadEnded).
    static bool InitInstance(
        const std::string& args, DialogWindow& wnd, SerialPort& port, int* exitStatus = nullptr,
        const std::function<void(const LoaderDlg&, std::chrono::system_clock::time_point)>&
            onLoadEnded = {});
};

}  // namespace tolvane
