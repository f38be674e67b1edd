// The bench window against several simulated units: each outcome in its
// row, a question answered while the other units load, Finish, Stop and
// closing, adapters that come and go, a run from the keyboard alone, what a
// screen reader reads of a row (through QAccessible here, the interfaces
// Qt's AT-SPI bridge serves; atspi-row-test.sh reads a row over the real
// accessibility bus), and the window filled from its command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fleet/BenchSession.h"
#include "fleet/CommandLine.h"
#include "platform/StopRequest.h"
#include "platform/posix/TermiosPort.h"
#include "record/LocalStore.h"
#include "record/Recorder.h"
#include "sim/SampleImages.h"
#include "sim/SimUnit.h"
#include "ui/qt/BenchModel.h"
#include "ui/qt/BenchWindow.h"

// Texts in a failure message as text.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

extern char** environ;

namespace {

using tolvane::BenchWindow;
using tolvane::sim::UnitConfig;
using Bytes = std::vector<std::uint8_t>;

constexpr int kColPort = 0, kColUnit = 1, kColState = 2, kColProgress = 3, kColResult = 4,
              kColTime = 5;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

bool Until(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

UnitConfig Config(void (*shape)(UnitConfig&)) {
    UnitConfig c;
    shape(c);
    return c;
}

// A fault that cannot be stored: every row the window's units give is refused.
class RefusingSink final : public tolvane::fleet::RecordSink {
  public:
    bool Begin(tolvane::fleet::UnitRecord& /*record*/, std::string& why) override {
        why = "the disk is full";
        return false;
    }
    bool Store(const tolvane::fleet::UnitRecord& /*record*/, std::string& why) override {
        why = "the disk is full";
        return false;
    }
};

// Units on links of the bench's own (each port is named by its link), an
// R15 program (version 6) in a file, and the window over a session of the
// real termios ports. No "COM n" leads anywhere unless a test points it.
struct Bench {
    explicit Bench(const std::vector<UnitConfig>& configs, tolvane::sim::ProgramImage shape = {},
                   tolvane::fleet::RecordSink* sink = nullptr) {
        for (int n = 1; n <= 8; ++n) {
            setenv(("TOLVANE_COM" + std::to_string(n)).c_str(), "/nonexistent/tolvane-bench", 1);
        }
        program = tolvane::sim::MakeProgramImage(shape);
        file = Write("BRNR15M_V6.BIN", program);
        for (UnitConfig c : configs) {
            c.linkPath = Path("unit" + std::to_string(units.size()));
            names.push_back(c.linkPath);
            units.push_back(std::make_unique<tolvane::sim::SimUnit>(c));
            started = units.back()->Start() && started;
        }
        session = std::make_unique<tolvane::fleet::BenchSession>(
            [] { return std::make_unique<tolvane::TermiosPort>(); });
        window =
            std::make_unique<BenchWindow>(*session, sink, sink != nullptr ? "here.sqlite" : "");
    }
    ~Bench() {
        window.reset();
        session.reset();
        tolvane::ClearStopRequest();
        for (int n = 1; n <= 8; ++n) {
            unsetenv(("TOLVANE_COM" + std::to_string(n)).c_str());
        }
        setenv("TOLVANE_COM1", "/nonexistent/tolvane-qt-tests", 1);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    std::string Path(const std::string& name) const {
        return QFile::encodeName(dir.filePath(Q(name))).toStdString();
    }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        QFile f(Q(Path(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return Path(name);
    }
    std::string Ports() const {
        std::string list;
        for (const std::string& n : names) {
            list += (list.empty() ? "" : ",") + n;
        }
        return list;
    }

    // The window filled from a command line of tolvane-bench's words, with
    // every unit's port and the file after `words`.
    void Open(std::vector<std::string> words = {}) {
        std::vector<std::string> args = {"tolvane-bench", "-p", Ports()};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back(file);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        std::string error;
        ASSERT_TRUE(tolvane::fleet::ParseBenchCommandLine(static_cast<int>(argv.size()),
                                                          argv.data(), options, error))
            << error;
        window->Fill(options);
        window->show();
    }

    int RowOf(const std::string& port) const {
        QAbstractItemModel* m = window->Rows()->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            if (m->index(r, kColPort).data().toString().startsWith(Q(port))) {
                return r;
            }
        }
        return -1;
    }
    QString Cell(const std::string& port, int column) const {
        const int r = RowOf(port);
        return r < 0 ? QString() : window->Rows()->model()->index(r, column).data().toString();
    }
    QString Result(std::size_t unit) const { return Cell(names[unit], kColResult); }
    int Percent(std::size_t unit) const {
        const QString p = Cell(names[unit], kColProgress);
        return p.isEmpty() ? -1 : p.split(QLatin1Char('%')).front().toInt();
    }
    bool Ended() const { return !window->StartButton()->isEnabled() ? false : !session->Running(); }
    // Start pressed, and the run waited for until it ended and was drawn.
    bool RunToEnd(int timeoutMs = 30000) {
        window->StartButton()->click();
        if (window->StartButton()->isEnabled()) {
            return false;  // not started
        }
        const bool ended = Until([&] { return Ended(); }, timeoutMs);
        if (!ended) {
            Dump();
        }
        return ended;
    }
    void Dump() const {
        QAbstractItemModel* m = window->Rows()->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c) {
                cells << m->index(r, c).data().toString();
            }
            ADD_FAILURE() << cells.join(QStringLiteral(" | ")).toStdString();
        }
    }

    tolvane::fleet::CliOptions options;  // as Open() parsed them
    QTemporaryDir dir;
    Bytes program;
    std::string file;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<tolvane::sim::SimUnit>> units;
    bool started = true;
    std::unique_ptr<tolvane::fleet::BenchSession> session;
    std::unique_ptr<BenchWindow> window;
};

// Block 5 holds data, so that a unit can refuse it.
tolvane::sim::ProgramImage Dense() {
    tolvane::sim::ProgramImage shape;
    shape.erasedShare = 0.0;
    return shape;
}

// A short load on a paced line (about two seconds at 115200 bit/s): long
// enough to act while it runs.
tolvane::sim::ProgramImage Short() {
    tolvane::sim::ProgramImage shape;
    shape.erasedShare = 0.95;
    return shape;
}

UnitConfig Paced() {
    UnitConfig c;
    c.paceBaud = 115200;
    return c;
}

TEST(BenchWindow, EachUnitsOutcomeStandsInItsRowInWordsAndColour) {
    struct Case {
        const char* name;
        UnitConfig config;
        const char* resultStart;  // the result's words begin so
        const char* resultHolds;  // and hold these
        bool loaded;
    };
    const Case cases[] = {
        {"loaded", {}, "loaded", "loaded", true},
        {"current", Config([](UnitConfig& c) { c.version = 6; }), "already current", "", false},
        {"silent", Config([](UnitConfig& c) { c.silent = true; }),
         "failed: the unit was not accepted", "No Response", false},
        {"nakTwice", Config([](UnitConfig& c) {
             c.wrongAckTries[5] = {1, 2};
         }),
         "failed: the load failed", "block 5 refused by the unit", false},
        {"pulled", Config([](UnitConfig& c) { c.closeAfterBlocks = 10; }),
         "failed: the load failed", "partly written", false},
        {"refusedFile", Config([](UnitConfig& c) {
             c.identityCode = 0x701A365A;  // an R13: the R15 file is not for it
             c.firmware = 150;
         }),
         "failed: the file was refused", "", false},
    };
    std::vector<UnitConfig> configs;
    for (const Case& c : cases) {
        configs.push_back(c.config);
    }
    Bench b(configs, Dense());
    ASSERT_TRUE(b.started);
    b.Open({"--only-newer"});
    ASSERT_TRUE(b.RunToEnd());

    QAbstractItemModel* m = b.window->Rows()->model();
    std::vector<QColor> colours;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString result = b.Result(i);
        EXPECT_TRUE(result.startsWith(QLatin1String(cases[i].resultStart))) << result.toStdString();
        EXPECT_TRUE(result.contains(QLatin1String(cases[i].resultHolds))) << result.toStdString();
        EXPECT_FALSE(b.Cell(b.names[i], kColTime).isEmpty());
        const QVariant colour = m->index(b.RowOf(b.names[i]), kColResult).data(Qt::ForegroundRole);
        ASSERT_TRUE(colour.isValid()) << "a result is coloured as well";
        colours.push_back(colour.value<QBrush>().color());
        if (cases[i].loaded) {
            EXPECT_EQ(b.Cell(b.names[i], kColUnit),
                      QStringLiteral("R15, firmware 148, version R15v01 / 5"));
            EXPECT_EQ(b.Cell(b.names[i], kColProgress), QStringLiteral("100%"));
            EXPECT_EQ(b.units[i]->MemoryImage(0, b.program.size()), b.program);
        } else {
            EXPECT_EQ(b.units[i]->Snapshot().endFrames, 0);
        }
    }
    EXPECT_NE(colours[0], colours[1]) << "loaded and already current differ";
    EXPECT_NE(colours[0], colours[2]) << "loaded and failed differ";
    EXPECT_NE(colours[1], colours[2]);
    EXPECT_EQ(colours[2], colours[5]) << "every failure alike";
    // The counts line as the session words it (the Windows bench's driver
    // holds its window to the same form): six units ended, so units per hour
    // is shown with the time it is measured over.
    const QRegularExpression counts(QStringLiteral(
        "^Loaded: 1   Already current: 1   Failed: 4   Units per hour: \\d+ \\(over \\d+ s\\)   "
        "Elapsed: 0:00:\\d\\d$"));
    EXPECT_TRUE(counts.match(b.window->Counts()->text()).hasMatch())
        << b.window->Counts()->text().toStdString();

    // Every cell, its tooltip and every button are what the session made:
    // the window draws them and words nothing of its own.
    const auto* model = static_cast<const tolvane::BenchModel*>(m);
    ASSERT_NE(model, nullptr);
    for (int r = 0; r < m->rowCount(); ++r) {
        const tolvane::fleet::BenchRow& row = model->Row(r);
        const tolvane::fleet::BenchRowTexts made = tolvane::fleet::RowTextsOf(row);
        for (int c = 0; c < m->columnCount(); ++c) {
            const auto at = static_cast<std::size_t>(c);
            EXPECT_EQ(row.texts.cells[at], made.cells[at]) << row.port.name << " column " << c;
            EXPECT_EQ(m->index(r, c).data().toString(), Q(made.cells[at]))
                << row.port.name << " column " << c;
            EXPECT_EQ(m->index(r, c).data(Qt::ToolTipRole).toString(), Q(made.tips[at]))
                << row.port.name << " column " << c;
        }
    }
    EXPECT_EQ(b.window->RecordLine()->text(),
              QStringLiteral("No record kept (TOLVANE_RECORD names none)"));
    EXPECT_TRUE(b.window->RetryButton()->isEnabled()) << "four units to retry";
    EXPECT_FALSE(b.window->StopButton()->isEnabled());
}

// A question blocks only its own unit: the others load while it is open.
TEST(BenchWindow, AQuestionIsAnsweredForOneUnitWhileTheOthersLoad) {
    Bench b({Config([](UnitConfig& c) {
                 c.version = 7;  // newer than the file: the load asks first
                 c.paceBaud = 115200;
             }),
             Paced(), Paced()},
            Short());
    ASSERT_TRUE(b.started);
    b.Open();
    b.window->StartButton()->click();
    ASSERT_TRUE(Until([&] { return b.window->QuestionBox() != nullptr; }));
    QMessageBox* box = b.window->QuestionBox();
    EXPECT_TRUE(box->text().startsWith(Q(b.names[0] + ": "))) << box->text().toStdString();
    EXPECT_EQ(b.Cell(b.names[0], kColState), QStringLiteral("waiting for an answer"));
    ASSERT_TRUE(Until([&] { return b.Result(1) == QStringLiteral("loaded"); }))
        << "the other units load while the question is open";
    EXPECT_EQ(b.window->QuestionBox(), box) << "still open, still the same question";
    EXPECT_EQ(b.units[0]->Snapshot().startFrames.size(), 0u);

    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(Until([&] { return b.Ended(); }));
    EXPECT_EQ(b.Result(0), QStringLiteral("loaded"));
    EXPECT_EQ(b.Result(2), QStringLiteral("loaded"));
    EXPECT_EQ(b.units[0]->MemoryImage(0, b.program.size()), b.program);
    EXPECT_EQ(b.window->QuestionBox(), nullptr);
}

// Finish lets the loads under way end; Stop ends them between frames and
// puts every port back; closing asks first, then stops.
TEST(BenchWindow, FinishStopAndCloseEndTheRunAsTheySay) {
    enum class Act { Finish, Stop, CloseCancelledThenConfirmed, StationFinish };
    struct Case {
        const char* name;
        Act act;
        const char* result;  // of every unit
    };
    const Case cases[] = {
        {"finish", Act::Finish, "loaded"},
        {"stop", Act::Stop, "stopped by the operator before block "},
        {"close", Act::CloseCancelledThenConfirmed, "stopped by the operator before block "},
        {"stationFinish", Act::StationFinish, "loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b({Paced(), Paced()}, Short());
        ASSERT_TRUE(b.started);
        b.Open(c.act == Act::StationFinish ? std::vector<std::string>{"--station"}
                                           : std::vector<std::string>{});
        b.window->StartButton()->click();
        ASSERT_TRUE(Until([&] { return b.Percent(0) > 0 && b.Percent(1) > 0; }));
        switch (c.act) {
            case Act::Finish:
                b.window->FinishButton()->click();
                EXPECT_TRUE(b.window->Counts()->text().endsWith(
                    QStringLiteral("   Finishing: the loads under way end, no new units")))
                    << b.window->Counts()->text().toStdString();
                EXPECT_FALSE(b.window->FinishButton()->isEnabled()) << "asked once";
                EXPECT_TRUE(b.window->StopButton()->isEnabled());
                break;
            case Act::Stop:
                b.window->StopButton()->click();
                break;
            case Act::CloseCancelledThenConfirmed: {
                int asked = 0;
                const auto answer = [&](QMessageBox::StandardButton with) {
                    QTimer::singleShot(50, [&asked, with] {
                        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        if (box != nullptr) {
                            ++asked;
                            EXPECT_EQ(box->text(),
                                      QStringLiteral("Loads are under way. Stop them between "
                                                     "frames and close?"));
                            box->button(with)->click();
                        }
                    });
                };
                answer(QMessageBox::Cancel);
                b.window->close();
                EXPECT_TRUE(b.window->isVisible()) << "cancelled: the loads go on";
                EXPECT_TRUE(b.session->Running());
                answer(QMessageBox::Ok);
                b.window->close();
                EXPECT_EQ(asked, 2);
                EXPECT_FALSE(b.window->isVisible());
                EXPECT_FALSE(b.session->Running()) << "closed only once every port was back";
                break;
            }
            case Act::StationFinish:
                ASSERT_TRUE(Until([&] {
                    return b.Cell(b.names[0], kColState) ==
                               QStringLiteral("done: take the unit off") &&
                           b.Cell(b.names[1], kColState) ==
                               QStringLiteral("done: take the unit off");
                }));
                EXPECT_TRUE(b.session->Running()) << "a station serves until it is told";
                b.window->FinishButton()->click();
                break;
        }
        ASSERT_TRUE(Until([&] { return !b.session->Running(); }));
        b.window->Refresh();
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(b.Result(i).startsWith(QLatin1String(c.result)))
                << b.Result(i).toStdString();
        }
        if (c.act == Act::Stop || c.act == Act::CloseCancelledThenConfirmed) {
            EXPECT_EQ(b.window->ExitStatus(), 7)
                << "a stopped load's status: the operator's Stop is no signal";
        }
        if (c.act == Act::Stop) {
            EXPECT_EQ(tolvane::StopSignal(), 0)
                << "the window's own stop, once over, leaves no stop request behind";
            // Every port was put back: a new start opens them again and loads.
            EXPECT_TRUE(b.RunToEnd());
            EXPECT_EQ(b.Result(0), QStringLiteral("loaded"));
            EXPECT_EQ(b.units[1]->MemoryImage(0, b.program.size()), b.program);
        }
        if (c.act == Act::Stop || c.act == Act::Finish) {
            // The window's own Stop or Finish is no stop from outside; one
            // that comes afterwards still ends the program.
            EXPECT_TRUE(b.window->isVisible());
            tolvane::RequestStop(SIGTERM);
            b.window->Refresh();
            EXPECT_FALSE(b.window->isVisible());
            EXPECT_EQ(b.window->ExitStatus(), 128 + SIGTERM);
        }
    }
}

// "COM 5" pointed at a link: its row comes when the link does and goes with it.
TEST(BenchWindow, ARowComesAndGoesWithItsAdapter) {
    Bench b({});
    const std::string link = b.Path("com5");
    setenv("TOLVANE_COM5", link.c_str(), 1);
    tolvane::sim::SimUnit unit;
    ASSERT_TRUE(unit.Start());
    b.window->show();
    b.window->Refresh();
    EXPECT_EQ(b.RowOf("COM5"), -1);
    ASSERT_EQ(symlink(unit.DevicePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(Until([&] { return b.RowOf("COM5") >= 0; }, 5000));
    const QModelIndex cell = b.window->Rows()->model()->index(b.RowOf("COM5"), kColPort);
    EXPECT_EQ(cell.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked)
        << "a port that comes takes part when no port was named";
    EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().contains(Q(link)));
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_TRUE(Until([&] { return b.RowOf("COM5") < 0; }, 5000));
}

// Tab reaches the rows after the options; Space takes a row out; Enter starts.
TEST(BenchWindow, RunsFromTheKeyboardAlone) {
    Bench b({UnitConfig{}, UnitConfig{}}, Short());
    ASSERT_TRUE(b.started);
    b.Open();
    QApplication::setActiveWindow(b.window.get());
    b.window->FileEdit()->setFocus();
    const std::vector<QWidget*> order = {b.window->FileEdit(),   nullptr /* Browse */,
                                         b.window->SpeedList(),  b.window->OnlyNewerBox(),
                                         b.window->RetriesBox(), b.window->StationBox(),
                                         b.window->AnswerList(), b.window->Rows()};
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (order[i] != nullptr) {
            // A spin box's focus is its line edit's.
            QWidget* focus = QApplication::focusWidget();
            EXPECT_TRUE(focus == order[i] || focus->parentWidget() == order[i])
                << "tab " << i << " reached " << focus->metaObject()->className();
        }
    }
    ASSERT_EQ(QApplication::focusWidget(), b.window->Rows());
    QTest::keyClick(b.window->Rows(), Qt::Key_Space);
    const QModelIndex first = b.window->Rows()->model()->index(b.RowOf(b.names[0]), kColPort);
    EXPECT_EQ(first.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    QTest::keyClick(b.window->Rows(), Qt::Key_Return);
    ASSERT_TRUE(Until([&] { return b.Ended() && b.Result(1) == QStringLiteral("loaded"); }));
    EXPECT_EQ(b.units[0]->Snapshot().identityRequests, 0) << "the row taken out was left alone";
    EXPECT_TRUE(b.Result(0).isEmpty());
    EXPECT_EQ(b.units[1]->MemoryImage(0, b.program.size()), b.program);
}

// What a screen reader reads: the controls named by their labels, the
// table named, each cell named by what it shows and described by its column.
TEST(BenchWindow, AScreenReaderReadsEveryCellOfARow) {
    Bench b({UnitConfig{}}, Short());
    ASSERT_TRUE(b.started);
    b.Open();
    ASSERT_TRUE(b.RunToEnd());

    const auto text = [](QWidget* w, QAccessible::Text t) {
        return QAccessible::queryAccessibleInterface(w)->text(t);
    };
    // Named by the label beside them.
    EXPECT_EQ(text(b.window->FileEdit(), QAccessible::Name), QStringLiteral("Image"));
    EXPECT_EQ(text(b.window->RetriesBox(), QAccessible::Name), QStringLiteral("Retries"));
    EXPECT_EQ(text(b.window->OnlyNewerBox(), QAccessible::Name), QStringLiteral("Only newer"));
    EXPECT_EQ(text(b.window->StartButton(), QAccessible::Name), QStringLiteral("Start"));
    EXPECT_EQ(text(b.window->RetryButton(), QAccessible::Name), QStringLiteral("Retry failed"));
    // A list on Linux is named by its choice, and labelled by its label.
    const auto labels = [](QWidget* w) {
        QStringList texts;
        for (const auto& [label, relation] :
             QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label)) {
            texts << label->text(QAccessible::Name);
        }
        return texts;
    };
    EXPECT_EQ(labels(b.window->SpeedList()), QStringList{QStringLiteral("Speed:")});
    EXPECT_EQ(labels(b.window->AnswerList()),
              QStringList{QStringLiteral("At a version question:")});
    // A field is named by what it shows and described by what that is.
    EXPECT_EQ(text(b.window->Facts(), QAccessible::Description), QStringLiteral("Image checked"));
    EXPECT_TRUE(
        text(b.window->Facts(), QAccessible::Name).startsWith(QLatin1String("Program for R15")));
    EXPECT_EQ(text(b.window->Counts(), QAccessible::Description), QStringLiteral("Counts"));
    EXPECT_TRUE(
        text(b.window->Counts(), QAccessible::Name).startsWith(QLatin1String("Loaded: 1 ")));
    EXPECT_EQ(text(b.window->RecordLine(), QAccessible::Description), QStringLiteral("Record"));
    EXPECT_EQ(text(b.window->RecordLine(), QAccessible::Name),
              QStringLiteral("No record kept (TOLVANE_RECORD names none)"));

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(b.window->Rows());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->text(QAccessible::Name), QStringLiteral("Ports"));
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cells->rowCount(), 1);
    ASSERT_EQ(cells->columnCount(), 6);
    const QString headings[] = {QStringLiteral("Port"),   QStringLiteral("Unit"),
                                QStringLiteral("State"),  QStringLiteral("Progress"),
                                QStringLiteral("Result"), QStringLiteral("Time")};
    const QString described[] = {
        QStringLiteral("Port and adapter"), QStringLiteral("Unit"),   QStringLiteral("State"),
        QStringLiteral("Progress"),         QStringLiteral("Result"), QStringLiteral("Time")};
    const int row = b.RowOf(b.names[0]);
    const QString shown[] = {Q(b.names[0]),
                             QStringLiteral("R15, firmware 148, version R15v01 / 5"),
                             QStringLiteral("All Done"),
                             QStringLiteral("100%"),
                             QStringLiteral("loaded"),
                             b.Cell(b.names[0], kColTime)};
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(cells->columnDescription(c), headings[c]);
        QAccessibleInterface* cell = cells->cellAt(row, c);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), shown[c]);
        EXPECT_EQ(cell->text(QAccessible::Description), described[c]);
    }
    EXPECT_TRUE(shown[kColTime].startsWith(QLatin1String("0:0"))) << shown[kColTime].toStdString();
    QAccessibleInterface* port = cells->cellAt(row, kColPort);
    EXPECT_TRUE(port->state().checkable);
    EXPECT_TRUE(port->state().checked) << "the box of a row that takes part reads as ticked";
}

// The window is filled from the command line and waits for Start.
TEST(BenchWindow, StartsFilledFromItsCommandLineAndLoadsNothingBeforeStart) {
    Bench b({UnitConfig{}});
    ASSERT_TRUE(b.started);
    b.Open({"-s", "57600", "--only-newer", "--retry", "2", "--station", "-y"});
    EXPECT_EQ(b.window->SpeedList()->currentText(), QStringLiteral("57600"));
    EXPECT_TRUE(b.window->OnlyNewerBox()->isChecked());
    EXPECT_EQ(b.window->RetriesBox()->value(), 2);
    EXPECT_TRUE(b.window->StationBox()->isChecked());
    EXPECT_EQ(b.window->AnswerList()->currentText(), QStringLiteral("Always load"));
    EXPECT_EQ(b.window->FileEdit()->text(), Q(b.file));
    const QString facts = b.window->Facts()->text();
    EXPECT_TRUE(
        facts.startsWith(QStringLiteral("Program for R15, version 6, firmware 148: 2560 "
                                        "blocks, ")))
        << facts.toStdString();
    EXPECT_EQ(facts.section(QStringLiteral("SHA-256 "), 1).size(), 64) << facts.toStdString();
    EXPECT_EQ(b.RowOf(b.names[0]), 0);
    QTest::qWait(300);
    EXPECT_EQ(b.units[0]->Snapshot().identityRequests, 0) << "nothing before Start";
    EXPECT_FALSE(b.session->Running());

    const std::string junk = b.Write("BRNR15M_JUNK.BIN", Bytes(100, 0x00));
    b.window->SetFile(Q(junk));
    EXPECT_TRUE(b.window->Facts()->text().startsWith(QStringLiteral("Refused: ")))
        << b.window->Facts()->text().toStdString();
}

// A row the record could not keep says so in its row and below the rows.
TEST(BenchWindow, ARowTheRecordCouldNotKeepIsShown) {
    RefusingSink sink;
    Bench b({UnitConfig{}}, Short(), &sink);
    ASSERT_TRUE(b.started);
    b.Open();
    ASSERT_TRUE(b.RunToEnd());
    EXPECT_EQ(b.Result(0), QStringLiteral("loaded; not recorded"));
    EXPECT_EQ(b.window->RecordLine()->text(),
              QStringLiteral("Record kept in here.sqlite; 1 units not recorded"));
    EXPECT_TRUE(b.Cell(b.names[0], kColResult).size() > 0);
    EXPECT_EQ(b.window->Rows()
                  ->model()
                  ->index(b.RowOf(b.names[0]), kColResult)
                  .data(Qt::ToolTipRole)
                  .toString()
                  .contains(QLatin1String("the disk is full")),
              true);
}

// With a record kept, the operator is asked for once before Start is
// possible, unless --operator named them; the name is in the record line and
// in every row read back from the record.
TEST(BenchWindow, TheOperatorIsAskedOnceUnlessNamedAndNamedInEveryRow) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* answer;  // typed into the box; nullptr: no box may open
        const char* recorded;
    };
    const Case cases[] = {
        {"asked", {}, "  Mia Tarn ", "Mia Tarn"},
        {"named", {"--operator", "Jon Fell"}, nullptr, "Jon Fell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsetenv("TOLVANE_OPERATOR");
        QTemporaryDir recordDir;
        const std::string path =
            QFile::encodeName(recordDir.filePath(QStringLiteral("r.sqlite"))).toStdString();
        tolvane::record::Recorder recorder;
        std::string why;
        ASSERT_TRUE(recorder.Open(path, "", tolvane::record::ThisRun("tolvane-bench"), why)) << why;
        Bench b({UnitConfig{}}, Short(), &recorder);
        ASSERT_TRUE(b.started);
        b.Open(c.words);
        // As the program does: the session is told of the record, then the window asks.
        b.session->KeepRecord(true, b.options.operatorName);
        b.window->AskOperator([&](const std::string& name) { recorder.SetOperator(name); });
        if (c.answer != nullptr) {
            QInputDialog* box = b.window->OperatorBox();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->labelText(),
                      QStringLiteral("Your name, for the record of every unit loaded here\n"
                                     "(empty: the login name):"));
            EXPECT_FALSE(b.window->StartButton()->isEnabled()) << "no start before the answer";
            box->setTextValue(QString::fromUtf8(c.answer));
            box->accept();
        }
        EXPECT_EQ(b.window->OperatorBox(), nullptr);
        ASSERT_TRUE(b.RunToEnd());
        EXPECT_EQ(b.Result(0), QStringLiteral("loaded"));
        EXPECT_EQ(b.window->RecordLine()->text(),
                  QStringLiteral("Record kept in here.sqlite; operator: ") +
                      QString::fromUtf8(c.recorded));
        recorder.Finish();

        tolvane::record::LocalStore store;
        ASSERT_TRUE(store.OpenForReading(path, why)) << why;
        int rows = 0;
        ASSERT_TRUE(store.History(
            {},
            [&](const tolvane::record::RecordRow& r) {
                ++rows;
                EXPECT_EQ(r.outcome, "loaded");
                EXPECT_EQ(r.operatorName.value_or(""), c.recorded);
                return true;
            },
            why))
            << why;
        EXPECT_EQ(rows, 1);
    }
}

// A result's colour stands out from the rows' background by 4.5:1 in a
// light, a dark and a high-contrast palette, and gives way to the palette's
// own text colour where no colour of its tone would.
TEST(BenchWindow, ResultColoursStandOutFromThePaletteOrGiveWayToItsText) {
    using tolvane::fleet::RowTone;
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    struct Case {
        const char* name;
        QColor base;
        QColor text;
        bool tinted;  // the tones have colours of their own
    };
    const Case cases[] = {
        {"light", QColor(Qt::white), QColor(Qt::black), true},
        {"dark", QColor(0x20, 0x20, 0x20), QColor(Qt::white), true},
        {"highContrast", QColor(Qt::black), QColor(Qt::yellow), true},
        {"midGrey", QColor(0x80, 0x80, 0x80), QColor(Qt::black), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        palette.setColor(QPalette::Base, c.base);
        palette.setColor(QPalette::AlternateBase, c.base);
        palette.setColor(QPalette::Text, c.text);
        std::vector<QColor> colours;
        for (const RowTone tone : {RowTone::Good, RowTone::Current, RowTone::Bad}) {
            const QColor colour = tolvane::qtui::ToneColour(tone, palette);
            colours.push_back(colour);
            if (c.tinted) {
                EXPECT_GE(contrast(colour, c.base), 4.5) << colour.name().toStdString();
            } else {
                EXPECT_EQ(colour, c.text) << colour.name().toStdString();
            }
        }
        if (c.tinted) {
            EXPECT_NE(colours[0], colours[2]) << "loaded and failed differ";
            EXPECT_NE(colours[1], colours[2]);
        }
        EXPECT_EQ(tolvane::qtui::ToneColour(RowTone::Plain, palette), c.text);
    }
}

// tolvane-bench as a program: what it refuses, and a stop from outside.
struct Program {
    // Starts tolvane-bench with `args`, this process's environment without
    // `drop`, with `add`; its standard output and error go to `output`.
    Program(const std::vector<std::string>& args, const std::vector<std::string>& drop,
            const std::vector<std::string>& add, const std::string& output) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool dropped = false;
            for (const std::string& d : drop) {
                dropped = dropped || name == d;
            }
            for (const std::string& a : add) {
                dropped = dropped || name == a.substr(0, a.find('='));
            }
            if (!dropped) {
                env.push_back(entry);
            }
        }
        env.insert(env.end(), add.begin(), add.end());
        std::vector<std::string> words = {TOLVANE_BENCH_EXE};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&files);
    }
    // The exit status (128 + n after signal n), or -1 after 30 s.
    int Wait() {
        int status = 0;
        for (int i = 0; i < 3000 && pid > 0; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            pid = -1;
        }
        return -1;
    }
    pid_t pid = -1;
};

TEST(BenchProgram, RefusesWhatItCannotDoAndEndsOnAStopFromOutside) {
    QTemporaryDir dir;
    const std::string out =
        QFile::encodeName(dir.filePath(QStringLiteral("out.txt"))).toStdString();
    const auto text = [&] {
        QFile f(Q(out));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> drop;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"help", {"--help"}, {}, 0, "Usage: tolvane-bench [OPTION]... [FILE]"},
        {"unknownOption", {"--frobnicate"}, {}, 2, "tolvane-bench: unknown option --frobnicate"},
        {"terminalOnly", {"--json"}, {}, 2, "are tolvane-cli's"},
        {"noDisplay",
         {},
         {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"},
         2,
         "tolvane-bench: no display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(c.args, c.drop,
                  c.drop.empty() ? std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"}
                                 : std::vector<std::string>{},
                  out);
        EXPECT_EQ(p.Wait(), c.status);
        EXPECT_TRUE(text().contains(QLatin1String(c.says))) << text().toStdString();
    }

    // Started with a unit and a file, it waits for Start; SIGTERM ends it
    // with 128 + 15, and the unit was never spoken to. The password written
    // in the record's address is gone from the process list meanwhile.
    tolvane::sim::SimUnit unit;
    ASSERT_TRUE(unit.Start());
    const std::string file =
        QFile::encodeName(dir.filePath(QStringLiteral("BRNR15M_V6.BIN"))).toStdString();
    {
        const Bytes image = tolvane::sim::MakeProgramImage({});
        QFile f(Q(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    }
    std::vector<std::string> none;
    for (int n = 1; n <= 8; ++n) {
        none.push_back("TOLVANE_COM" + std::to_string(n) + "=/nonexistent/tolvane-bench");
    }
    none.push_back("QT_QPA_PLATFORM=offscreen");
    const std::string spool =
        QFile::encodeName(dir.filePath(QStringLiteral("spool.sqlite"))).toStdString();
    Program running({"-p", unit.DevicePath(), "--record", "postgresql://u:secret@127.0.0.1:1/db",
                     "--record-spool", spool, "--operator", "Ana Ruiz", file},
                    {"TOLVANE_RECORD"}, none, out);
    ASSERT_GT(running.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::ifstream listed("/proc/" + std::to_string(running.pid) + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(listed)),
                              std::istreambuf_iterator<char>());
    kill(running.pid, SIGTERM);
    EXPECT_EQ(running.Wait(), 143) << text().toStdString();
    EXPECT_EQ(cmdline.find("secret"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("postgresql://u:***@127.0.0.1:1/db"), std::string::npos) << cmdline;
    EXPECT_TRUE(text().contains(QLatin1String(
        "tolvane-bench: a password in the record's address is seen by others on this machine; "
        "keep it in a password file (~/.pgpass or PGPASSFILE) instead")))
        << text().toStdString();
    EXPECT_EQ(unit.Snapshot().identityRequests, 0) << "nothing before Start";
}

}  // namespace
