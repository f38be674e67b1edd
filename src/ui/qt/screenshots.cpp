// Renders the program's windows offscreen into PNG files:
//   tolvane-screenshots OUTDIR
// main-idle.png       the main window right after its initialisation
// load-what.png       the "What to Load" dialog, opened by "..." once connected
// open-file.png       the open-file dialog that follows it, for program files
// question.png        the question before a file older than the unit's version is loaded
// main-connected.png  connected to a simulated R15 unit, a valid program file selected
// main-loading.png    in the middle of loading that file
// about.png           the About box
// bench.png           the bench window (tolvane-bench) with five units: loaded,
//                     already current, failed, and two loading

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AboutDlg.h"
#include "app/LoaderDlg.h"
#include "fleet/BenchSession.h"
#include "fleet/CommandLine.h"
#include "platform/NativePort.h"
#include "res/Resource.h"
#include "sim/SampleImages.h"
#include "sim/SimUnit.h"
#include "ui/qt/BenchWindow.h"
#include "ui/qt/QtDialogWindow.h"

namespace {

using tolvane::QtDialogWindow;

bool Save(QWidget* widget, const QDir& dir, const char* name) {
    QCoreApplication::processEvents();
    const QString path = dir.filePath(QString::fromLatin1(name));
    const bool ok = widget->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Forwards to the real main dialog; the start timer is left out so that the
// script below decides when to connect and load.
class Script : public tolvane::DialogHandler {
  public:
    Script(QtDialogWindow& wnd, tolvane::LoaderDlg& dlg) : m_wnd(wnd), m_dlg(dlg) {}

    bool OnInitDialog() override {
        const bool focus = m_dlg.OnInitDialog();
        m_wnd.KillTimer(tolvane::res::kStartTimer);
        return focus;
    }
    void OnCommand(int id, int notification) override { m_dlg.OnCommand(id, notification); }
    void OnTimer(int id) override { m_dlg.OnTimer(id); }
    void OnSysCommand(int command) override { m_dlg.OnSysCommand(command); }
    void OnOK() override { m_dlg.OnOK(); }
    void OnCancel() override { m_dlg.OnCancel(); }
    std::int64_t OnCtlColor(int id) override { return m_dlg.OnCtlColor(id); }

  private:
    QtDialogWindow& m_wnd;
    tolvane::LoaderDlg& m_dlg;
};

bool WriteImage(const QString& path, const tolvane::sim::ProgramImage& shape) {
    const std::vector<std::uint8_t> image = tolvane::sim::MakeProgramImage(shape);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size())) !=
            static_cast<qint64>(image.size())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Calls `act` with each modal box that opens while `run` runs, once the box
// is ready to be seen; `act` closes the box.
void WithEachBox(const std::function<void()>& run, const std::function<void(QWidget*)>& act) {
    QTimer poll;
    QWidget* last = nullptr;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || box == last) {
            return;
        }
        if (auto* files = qobject_cast<QFileDialog*>(box)) {
            // Shown once the folder has been read.
            auto* view = files->findChild<QListView*>(QStringLiteral("listView"));
            if (view != nullptr && view->model()->rowCount(view->rootIndex()) == 0) {
                return;
            }
        }
        last = box;
        act(box);
    });
    poll.start(50);
    run();
}

template <typename Handler>
bool ShootDialog(int templateId, QWidget* parent, const QDir& dir, const char* name) {
    QtDialogWindow wnd(templateId, parent);
    Handler handler(wnd);
    bool ok = false;
    QTimer::singleShot(0, [&] {
        ok = Save(wnd.Widget(), dir, name);
        wnd.EndDialog(2);
    });
    wnd.DoModal(handler);
    return ok;
}

// The bench window with rows in several states: COM1 to COM5 lead to five
// units, three that end at once and two on paced lines still loading.
bool ShootBench(const QDir& dir, const QString& folder) {
    tolvane::sim::ProgramImage shape;
    shape.erasedShare = 0.9;  // a short load: the picture is taken a second in
    const QString image = folder + QStringLiteral("/BRNR15M_V0600_BENCH.BIN");
    if (!WriteImage(image, shape)) {
        return false;
    }
    std::vector<tolvane::sim::UnitConfig> configs(5);
    configs[1].version = 6;    // already current
    configs[2].silent = true;  // no answer
    configs[3].paceBaud = 115200;
    configs[4].paceBaud = 115200;
    std::vector<std::unique_ptr<tolvane::sim::SimUnit>> units;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        units.push_back(std::make_unique<tolvane::sim::SimUnit>(configs[i]));
        if (!units.back()->Start()) {
            return false;
        }
        setenv(("TOLVANE_COM" + std::to_string(i + 1)).c_str(), units.back()->DevicePath().c_str(),
               1);
    }
    for (int n = 6; n <= 8; ++n) {
        setenv(("TOLVANE_COM" + std::to_string(n)).c_str(), "/nonexistent/tolvane-screenshots", 1);
    }
    tolvane::fleet::BenchSession session([] { return std::make_unique<tolvane::NativePort>(); });
    tolvane::BenchWindow window(session, nullptr, "");
    tolvane::fleet::CliOptions options;
    options.onlyNewer = true;
    options.file = QFile::encodeName(image).toStdString();
    window.Fill(options);
    window.show();
    window.StartButton()->click();
    QAbstractItemModel* rows = window.Rows()->model();
    const auto cell = [&](int row, int column) {
        return rows->index(row, column).data().toString();
    };
    QElapsedTimer waited;
    waited.start();
    bool ready = false;
    while (!ready && waited.elapsed() < 60000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
        ready = rows->rowCount() == 5 && !cell(0, 4).isEmpty() && !cell(1, 4).isEmpty() &&
                !cell(2, 4).isEmpty() && cell(3, 3).split(QLatin1Char(' ')).front().toInt() >= 30;
    }
    const bool saved = ready && Save(&window, dir, "bench.png");
    session.Stop();
    session.Wait();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The file dialog as a first-time user sees it, whatever Qt kept from earlier.
    QtDialogWindow::KeepNoSettings();
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    tolvane::sim::SimUnit unit;
    if (!unit.Start()) {
        std::fprintf(stderr, "the simulated unit did not start\n");
        return 1;
    }
    setenv("TOLVANE_COM1", unit.DevicePath().c_str(), 1);

    // The unit has version 5: V0600 is newer, V0400 older and asks first.
    QTemporaryDir files;
    const QString imagePath = files.filePath(QStringLiteral("BRNR15M_V0600.BIN"));
    const QString olderPath = files.filePath(QStringLiteral("BRNR15M_V0400.BIN"));
    tolvane::sim::ProgramImage older;
    older.fileVersion = 4;
    older.versionString = "V1.40";
    if (!WriteImage(imagePath, {}) || !WriteImage(olderPath, older)) {
        return 1;
    }
    // The open-file dialog starts in the current folder.
    const QString startFolder = QDir::currentPath();
    QDir::setCurrent(files.path());

    bool ok = true;
    QtDialogWindow wnd(tolvane::res::IDD_LOADER);
    wnd.SetIcon(tolvane::res::IDI_APP);
    tolvane::NativePort port;
    tolvane::LoaderDlg dlg(wnd, port);
    Script script(wnd, dlg);
    QTimer::singleShot(0, [&] {
        ok = Save(wnd.Widget(), dir, "main-idle.png") && ok;

        dlg.ConnectToUnit();
        dlg.UpdateControls();
        bool chose = false;
        WithEachBox(
            [&] { dlg.OnBrowse(); },
            [&](QWidget* box) {
                if (auto* fileDialog = qobject_cast<QFileDialog*>(box)) {
                    ok = Save(fileDialog, dir, "open-file.png") && ok;
                    fileDialog->reject();
                    return;
                }
                ok = Save(box, dir, "load-what.png") && ok;
                if (auto* program = box->findChild<QPushButton*>(QStringLiteral("ctl1014"))) {
                    chose = true;
                    program->click();
                }
            });
        ok = ok && chose;

        auto select = [&](const QString& path) {
            dlg.m_strFilePath = QFile::encodeName(path).toStdString();
            dlg.m_strFileName = QFile::encodeName(QFileInfo(path).fileName()).toStdString();
            wnd.SetItemText(tolvane::res::IDC_FILE, dlg.m_strFileName);
            dlg.m_nLoadWhat = 0;
            dlg.UpdateControls();
        };
        select(imagePath);
        ok = Save(wnd.Widget(), dir, "main-connected.png") && ok;

        select(olderPath);
        bool asked = false;
        WithEachBox([&] { dlg.OnConnectLoad(); },
                    [&](QWidget* box) {
                        asked = Save(box, dir, "question.png");
                        box->close();  // Cancel: nothing is loaded
                    });
        ok = ok && asked;

        select(imagePath);
        bool grabbed = false;
        dlg.m_bAutoLoad = true;  // no consent question
        wnd.onDispatch = [&](int count) {
            if (count == 1000) {
                grabbed = Save(wnd.Widget(), dir, "main-loading.png");
            }
        };
        dlg.OnConnectLoad();
        wnd.onDispatch = nullptr;
        ok = ok && grabbed;
        wnd.EndDialog(0);
    });
    wnd.DoModal(script);

    ok = ShootDialog<tolvane::AboutDlg>(tolvane::res::IDD_ABOUTBOX, wnd.Widget(), dir,
                                        "about.png") &&
         ok;
    ok = ShootBench(dir, files.path()) && ok;
    QDir::setCurrent(startFolder);
    unit.Stop();
    return ok ? 0 : 1;
}
