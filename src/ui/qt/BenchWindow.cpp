// The bench window itself: its controls above and below the rows, the timer's
// look at the session and the drawing of what it gave (the rows through
// BenchModel, the counts line and the buttons as the session made them), the
// question and operator boxes, and the routing of buttons, keys, closing and
// device notices. It decides nothing and makes no text of the session's.

#include "ui/qt/BenchWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <string>

#include "fleet/FileFacts.h"
#include "fleet/TextOut.h"
#include "platform/StopRequest.h"
#include "platform/posix/DeviceMonitor.h"
#include "res/BenchTexts.h"
#include "ui/qt/BenchDelegate.h"
#include "ui/qt/BenchModel.h"
#include "ui/qt/QtSupport.h"

namespace tolvane {

namespace {

// Turns fleet::Format's std::string into a QString, read as UTF-8.
QString Format(const char* format, auto... values) {
    return QString::fromStdString(fleet::Format(format, values...));
}

// The rows' table: Space takes a row in or out of the run whichever of its
// cells has the focus, and Tab leaves the table instead of moving in it.
class BenchTable final : public QTableView {
  public:
    // Tab key navigation is off so that Tab moves to the next control; with no edit triggers a
    // row's box changes only by a click or Space; the delegate is owned by the table through its
    // parent.
    explicit BenchTable(BenchModel* model, QWidget* parent) : QTableView(parent), m_model(model) {
        setModel(model);
        setTabKeyNavigation(false);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        verticalHeader()->hide();
        setWordWrap(false);
        setItemDelegateForColumn(res::kColProgress, new BenchProgressDelegate(this));
    }

  protected:
    // Space or Select with no modifier toggles the current row through BenchModel::Choose, which
    // also tells the session; with no current cell the first row becomes current. The key is
    // accepted even on an empty table so the view's own Space handling never runs; every other key
    // is handled by QTableView.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
            event->modifiers() == Qt::NoModifier) {
            QModelIndex at = currentIndex();
            if (!at.isValid() && m_model->rowCount() > 0) {
                at = m_model->index(0, 0);
                setCurrentIndex(at);
            }
            if (at.isValid()) {
                m_model->Choose(at.row(), !m_model->Row(at.row()).chosen);
            }
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override {
        // A row has the focus as soon as the table has it: Space has one to act on.
        if (!currentIndex().isValid() && m_model->rowCount() > 0) {
            setCurrentIndex(m_model->index(0, 0));
        }
        QTableView::focusInEvent(event);
    }

  private:
    BenchModel* m_model;
};

}  // namespace

// The window is built, then looks at the session every kLookMs through Refresh, and looks for new
// or gone ports on device notices and every kRescanMs.
BenchWindow::BenchWindow(fleet::BenchSession& session, fleet::RecordSink* record,
                         const std::string& recordPlace, QWidget* parent)
    : QDialog(parent), m_session(session), m_recordSink(record), m_recordPlace(recordPlace) {
    setWindowTitle(QString::fromUtf8(res::kBenchTitle));
    setWindowFlags(Qt::Window);
    setSizeGripEnabled(true);
    Build();

    m_lookTimer = new QTimer(this);
    // A precise timer keeps the looks at a steady kLookMs apart.
    m_lookTimer->setTimerType(Qt::PreciseTimer);
    connect(m_lookTimer, &QTimer::timeout, this, &BenchWindow::Refresh);
    m_lookTimer->start(kLookMs);

    // With no descriptor from the monitor there is no notifier, and only the rescan timer notices
    // ports that came or went; a notice leads to a rescan only when Drain returns true.
    m_monitor = std::make_unique<DeviceMonitor>();
    if (m_monitor->Fd() >= 0) {
        m_deviceNotice = new QSocketNotifier(m_monitor->Fd(), QSocketNotifier::Read, this);
        connect(m_deviceNotice, &QSocketNotifier::activated, this, [this] {
            if (m_monitor->Drain()) {
                RescanAside();
            }
        });
    }
    m_rescanTimer = new QTimer(this);
    connect(m_rescanTimer, &QTimer::timeout, this, &BenchWindow::RescanAside);
    m_rescanTimer->start(kRescanMs);
    // The first look at the port list once the command line has been taken
    // (Fill), which decides whether the rows it brings take part.
    QTimer::singleShot(0, this, [this] {
        Rescan();
        Refresh();
    });
}

// The question box is disconnected first so that its finished signal, if it fires while the box is
// torn down, can't answer the session through a half-destroyed window; the scan thread uses this
// and m_session, so it is joined before any member goes away.
BenchWindow::~BenchWindow() {
    if (m_questionBox != nullptr) {
        m_questionBox->disconnect(this);
    }
    if (m_scanner.joinable()) {
        m_scanner.join();
    }
}

void BenchWindow::Build() {
    auto* top = new QGridLayout;
    auto* imageLabel = new QLabel(QString::fromUtf8(res::kBenchImageLabel), this);
    m_file = new QLineEdit(this);
    m_browse = new QPushButton(QString::fromUtf8(res::kBenchBrowse), this);
    m_browse->setAutoDefault(false);
    imageLabel->setBuddy(m_file);
    m_facts = new QLabel(QString::fromUtf8(res::kBenchFactsNone), this);
    m_facts->setAccessibleDescription(QString::fromUtf8(res::kBenchFileFactsName));
    m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_facts->setWordWrap(true);
    top->addWidget(imageLabel, 0, 0);
    top->addWidget(m_file, 0, 1);
    top->addWidget(m_browse, 0, 2);
    top->addWidget(m_facts, 1, 1, 1, 2);

    auto* options = new QHBoxLayout;
    auto* speedLabel = new QLabel(QString::fromUtf8(res::kBenchSpeedLabel), this);
    m_speed = new QComboBox(this);
    // The speed list's positions are the indices into kBenchSpeedValues that Fill and Settings
    // use.
    for (const char* s : res::kBenchSpeeds) {
        m_speed->addItem(QString::fromUtf8(s));
    }
    speedLabel->setBuddy(m_speed);
    m_onlyNewer = new QCheckBox(QString::fromUtf8(res::kBenchOnlyNewer), this);
    auto* retriesLabel = new QLabel(QString::fromUtf8(res::kBenchRetriesLabel), this);
    m_retries = new QSpinBox(this);
    // From 0 to 99 retries.
    m_retries->setRange(0, 99);
    retriesLabel->setBuddy(m_retries);
    m_station = new QCheckBox(QString::fromUtf8(res::kBenchStation), this);
    options->addWidget(speedLabel);
    options->addWidget(m_speed);
    options->addSpacing(fontMetrics().averageCharWidth() * 2);
    options->addWidget(m_onlyNewer);
    options->addSpacing(fontMetrics().averageCharWidth() * 2);
    options->addWidget(retriesLabel);
    options->addWidget(m_retries);
    options->addSpacing(fontMetrics().averageCharWidth() * 2);
    options->addWidget(m_station);
    options->addStretch(1);
    top->addLayout(options, 2, 0, 1, 3);

    auto* answerRow = new QHBoxLayout;
    auto* answerLabel = new QLabel(QString::fromUtf8(res::kBenchQuestionLabel), this);
    m_answers = new QComboBox(this);
    // The order matters: Settings reads index 1 as Always and 2 as Never, and Fill sets 1 for the
    // yes option.
    m_answers->addItem(QString::fromUtf8(res::kBenchAnswerAsk));
    m_answers->addItem(QString::fromUtf8(res::kBenchAnswerAlways));
    m_answers->addItem(QString::fromUtf8(res::kBenchAnswerNever));
    answerLabel->setBuddy(m_answers);
    answerRow->addWidget(answerLabel);
    answerRow->addWidget(m_answers);
    answerRow->addStretch(1);
    top->addLayout(answerRow, 3, 0, 1, 3);
    top->setColumnStretch(1, 1);

    m_model = new BenchModel(m_session, this);
    m_table = new BenchTable(m_model, this);
    m_table->setAccessibleName(QString::fromUtf8(res::kBenchPortsName));
    QHeaderView* header = m_table->horizontalHeader();
    const int ch = fontMetrics().averageCharWidth();
    // Widths in characters of the table's font: the window scales with it.
    const int widths[res::kBenchColumnCount] = {30, 34, 28, 16, 30, 8};
    for (int c = 0; c < res::kBenchColumnCount; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        m_table->setColumnWidth(c, widths[c] * ch);
    }
    // The result column takes whatever width the others leave.
    header->setSectionResizeMode(res::kColResult, QHeaderView::Stretch);

    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton(QString::fromUtf8(res::kBenchStart), this);
    m_finish = new QPushButton(QString::fromUtf8(res::kBenchFinish), this);
    m_stop = new QPushButton(QString::fromUtf8(res::kBenchStop), this);
    m_retry = new QPushButton(QString::fromUtf8(res::kBenchRetryFailed), this);
    // No button becomes default by having the focus; Start, set as default below, is the one Enter
    // presses.
    for (QPushButton* b : {m_start, m_finish, m_stop, m_retry}) {
        b->setAutoDefault(false);
        b->setStyle(qtui::ButtonStyle());
        buttons->addWidget(b);
    }
    m_browse->setStyle(qtui::ButtonStyle());
    m_start->setDefault(true);
    buttons->addStretch(1);

    m_counts = new QLabel(this);
    m_counts->setAccessibleDescription(QString::fromUtf8(res::kBenchCountsName));
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_record = new QLabel(this);
    m_record->setAccessibleDescription(QString::fromUtf8(res::kBenchRecordName));
    m_record->setWordWrap(true);
    for (QLabel* l : {m_counts, m_note, m_record}) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_counts);
    layout->addWidget(m_note);
    layout->addWidget(m_record);

    // The Tab order follows the window from top to bottom, the table between the settings and the
    // buttons.
    QWidget* order[] = {m_file,    m_browse, m_speed, m_onlyNewer, m_retries, m_station,
                        m_answers, m_table,  m_start, m_finish,    m_stop,    m_retry};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    qtui::NameFromBuddies(this);

    connect(m_browse, &QPushButton::clicked, this, &BenchWindow::OnBrowse);
    // A typed path is checked when Enter is pressed or the field loses the focus.
    connect(m_file, &QLineEdit::editingFinished, this, [this] { SetFile(m_file->text()); });
    connect(m_start, &QPushButton::clicked, this, &BenchWindow::OnStart);
    connect(m_finish, &QPushButton::clicked, this, &BenchWindow::OnFinish);
    connect(m_stop, &QPushButton::clicked, this, &BenchWindow::OnStop);
    connect(m_retry, &QPushButton::clicked, this, &BenchWindow::OnRetryFailed);

    // Large enough for eight rows and every column, in the font's own measure.
    const int line = fontMetrics().height();
    // Example: a 7 px character width and a 17 px line height give a 1190 by 510 px window.
    resize(ch * 170, line * 30);
}

// Variant and expected SHA-256 have no control of their own; they are kept here and Settings
// copies them into every start.
void BenchWindow::Fill(const fleet::CliOptions& o) {
    m_fromCommandLine.variant = o.variant;
    m_fromCommandLine.expectSha256 = o.expectSha256;
    int speed = 0;
    // The last speed equal to the baud rate wins; a rate not in the list leaves the first speed
    // chosen.
    for (std::size_t i = 0; i < std::size(res::kBenchSpeedValues); ++i) {
        if (res::kBenchSpeedValues[i] == o.baud) {
            speed = static_cast<int>(i);
        }
    }
    m_speed->setCurrentIndex(speed);
    m_onlyNewer->setChecked(o.onlyNewer);
    m_retries->setValue(o.retries);
    m_station->setChecked(o.station);
    // The command line can only choose Always or Ask; Never is reached through the box alone.
    m_answers->setCurrentIndex(o.yes ? 1 : 0);
    // Ports named without --all-ports: only they take part until a person
    // ticks another row.
    m_session.ChooseListed(o.ports.empty() || o.allPorts);
    if (!o.ports.empty()) {
        m_session.Name(o.ports);
    }
    // The first scan here runs on the window's thread, and Refresh then takes its rows, so the
    // rows are there before the file is checked.
    m_session.Rescan();
    Refresh();
    if (!o.file.empty()) {
        SetFile(QString::fromStdString(o.file));
    }
}

// Read at every Start and Retry, so each run takes what the controls show at that moment; the
// speed index is clamped to the list, so an empty selection (-1) gives the first speed.
fleet::BenchSettings BenchWindow::Settings() const {
    fleet::BenchSettings s = m_fromCommandLine;
    s.file = qtui::FromQ(m_file->text());
    s.baudSel = m_speed->currentIndex();
    s.baud = res::kBenchSpeedValues[std::clamp(s.baudSel, 0,
                                               static_cast<int>(std::size(res::kBenchSpeeds)) - 1)];
    s.onlyNewer = m_onlyNewer->isChecked();
    s.retries = m_retries->value();
    s.station = m_station->isChecked();
    s.answers = m_answers->currentIndex() == 1   ? fleet::Answers::Always
                : m_answers->currentIndex() == 2 ? fleet::Answers::Never
                                                 : fleet::Answers::Ask;
    return s;
}

// The field is only rewritten when the text differs; an empty path shows the no-file facts without
// checking anything.
void BenchWindow::SetFile(const QString& path) {
    if (m_file->text() != path) {
        m_file->setText(path);
    }
    if (path.isEmpty()) {
        m_facts->setText(QString::fromUtf8(res::kBenchFactsNone));
        return;
    }
    const fleet::FileFacts f = fleet::CheckFile(qtui::FromQ(path), -1, m_fromCommandLine.variant);
    // The counts are widened to unsigned long long so the values given to Format have one fixed
    // type.
    const auto blocks = static_cast<unsigned long long>(f.blocks);
    const auto sent = static_cast<unsigned long long>(f.blocksSent);
    // Three outcomes: refused with the reason, a preset image, or a program image with its version
    // and firmware.
    if (!f.accepted) {
        m_facts->setText(Format(res::kBenchFactsRefused, f.why.c_str()));
    } else if (f.preset) {
        m_facts->setText(
            Format(res::kBenchFactsPreset, f.modelName.c_str(), blocks, sent, f.sha256.c_str()));
    } else {
        m_facts->setText(Format(res::kBenchFactsProgram, f.modelName.c_str(), f.version, f.firmware,
                                blocks, sent, f.sha256.c_str()));
    }
}

void BenchWindow::OnBrowse() {
    // Qt's filter syntax: the image files label with its pattern, then all files with *, split by
    // ;; into two choices.
    const QString filter = QString::fromUtf8(res::kBenchImageFilesLabel) + QStringLiteral(" (") +
                           QString::fromUtf8(res::kBenchImageFilesPattern) + QStringLiteral(");;") +
                           QString::fromUtf8(res::kBenchAllFilesLabel) + QStringLiteral(" (*)");
    // The dialog starts in the folder of the current file, or in Qt's default folder when the
    // field is empty.
    const QString start =
        m_file->text().isEmpty() ? QString() : QFileInfo(m_file->text()).absolutePath();
    const QString chosen =
        QFileDialog::getOpenFileName(this, QString::fromUtf8(res::kBenchOpenTitle), start, filter);
    if (!chosen.isEmpty()) {
        SetFile(chosen);
    }
}

// When the session waits for no answer, its own operator name is passed on at once, only when it
// is not empty; otherwise a text box asks, and the answer goes through OnOperatorAnswered.
void BenchWindow::AskOperator(std::function<void(const std::string&)> setOperator) {
    m_setOperator = std::move(setOperator);
    if (!m_session.OperatorQuestionWaits()) {
        m_operatorName = m_session.OperatorName();
        if (!m_operatorName.empty() && m_setOperator) {
            m_setOperator(m_operatorName);
        }
        Refresh();
        return;
    }
    auto* box = new QInputDialog(this);
    box->setWindowTitle(QString::fromUtf8(res::kBenchOperatorTitle));
    box->setLabelText(QString::fromUtf8(res::kBenchOperatorQuestion));
    box->setInputMode(QInputDialog::TextInput);
    // The box deletes itself when it closes, so m_operatorBox is cleared in its finished handler
    // and never points at a deleted box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QInputDialog::finished, this, [this, box](int result) {
        m_operatorBox = nullptr;
        // Cancel, like an empty answer, keeps the login name.
        OnOperatorAnswered(result == QDialog::Accepted ? box->textValue() : QString());
    });
    m_operatorBox = box;
    Refresh();
    // Window-modal: nothing above the rows can be touched before the answer.
    box->open();
}

// The session decides the name actually used from the answer; that name goes to the record through
// the callback and is shown on the record line by Refresh.
void BenchWindow::OnOperatorAnswered(const QString& answer) {
    m_operatorName = m_session.AnswerOperator(answer.toStdString());
    if (m_setOperator) {
        m_setOperator(m_operatorName);
    }
    Refresh();
}

// Clearing m_stopAsked means a stop from outside during the new run closes the window again; a
// refused start only shows the reason and changes nothing else.
void BenchWindow::OnStart() {
    std::string why;
    m_stopAsked = false;
    if (!m_session.Start(Settings(), m_recordSink, why)) {
        m_note->setText(Format(res::kBenchNotStarted, why.c_str()));
        return;
    }
    m_note->clear();
    Refresh();
}

void BenchWindow::OnRetryFailed() {
    std::string why;
    m_stopAsked = false;
    if (!m_session.RetryFailed(Settings(), m_recordSink, why)) {
        m_note->setText(Format(res::kBenchNotStarted, why.c_str()));
        return;
    }
    m_note->clear();
    Refresh();
}

void BenchWindow::OnFinish() {
    m_session.Finish();
    Refresh();
}

// m_stopAsked marks this stop as the window's own, so the stop signal the loads may raise is not
// taken by EndOnStopSignal as an order to close.
void BenchWindow::OnStop() {
    m_stopAsked = true;
    m_session.Stop();
    Refresh();
}

// Runs on the window's thread; used for the first look, before any scan thread exists.
void BenchWindow::Rescan() {
    m_session.Rescan();
}

void BenchWindow::RescanAside() {
    // A look at the device manager and sysfs takes about 10 ms: on a thread
    // of its own, one at a time, so that the window's thread only draws.
    if (m_scanning.exchange(true)) {
        return;
    }
    // The previous thread has already set m_scanning false as its last step, so this join only
    // waits for it to return.
    if (m_scanner.joinable()) {
        m_scanner.join();
    }
    m_scanner = std::thread([this] {
        m_session.Rescan();
        m_scanning = false;
    });
}

// The outside stop is checked first, so a window that closes takes no further look; then one view
// feeds the rows, counts, buttons, exit status and question, all from the same moment.
void BenchWindow::Refresh() {
    if (EndOnStopSignal()) {
        return;
    }
    fleet::BenchView view = m_session.Look();
    m_model->Take(view);
    ShowCounts(view);
    ShowRunning(view);
    // Only an ended run with a status of 0 or more sets the exit status, so the last finished
    // run's status stands until another ends.
    if (view.ended && view.counts.status >= 0) {
        m_exitStatus = view.counts.status;
    }
    if (!view.counts.running && m_stopAsked) {
        // The window's own Stop has ended its run (or found none): a stop
        // from outside afterwards ends the program again.
        if (StopSignal() != 0) {
            ClearStopRequest();
        }
        m_stopAsked = false;
    }
    ShowQuestion(view.question);
}

// Returns true only when it has closed the window. A stop signal is ignored while the window's own
// Stop is under way or when StopByOperator holds.
bool BenchWindow::EndOnStopSignal() {
    const int signal = StopSignal();
    if (signal == 0 || m_stopAsked || StopByOperator()) {
        return false;
    }
    // Asked to end from outside (SIGTERM, SIGHUP, an interrupt): the loads
    // stop between frames, every port is put back, and the window closes.
    m_stopAsked = true;
    m_closeAsked = true;
    m_session.Stop();
    m_session.Wait();
    // The shell's convention of 128 plus the signal: SIGTERM (15) gives 143.
    m_exitStatus = 128 + signal;
    // m_closeAsked is already set, so closeEvent stops without asking.
    close();
    return true;
}

// Each label is only replaced when its text changed, since Refresh runs every kLookMs; the record
// line is built from whether a record is kept, the operator's name and the rows not recorded.
void BenchWindow::ShowCounts(const fleet::BenchView& view) {
    const QString counts = QString::fromStdString(view.countsText);
    if (m_counts->text() != counts) {
        m_counts->setText(counts);
    }
    const fleet::BenchCounts& c = view.counts;
    QString record = m_recordSink != nullptr ? Format(res::kBenchRecordKept, m_recordPlace.c_str())
                                             : QString::fromUtf8(res::kBenchRecordNone);
    if (m_recordSink != nullptr && !m_operatorName.empty()) {
        record += Format(res::kBenchRecordOperator, m_operatorName.c_str());
    }
    if (c.notRecorded > 0) {
        record += Format(res::kBenchNotRecorded, c.notRecorded);
    }
    if (m_record->text() != record) {
        m_record->setText(record);
    }
}

// Which buttons work comes from the session; the controls above the rows are off while a load
// runs, since Settings is only read at a start.
void BenchWindow::ShowRunning(const fleet::BenchView& view) {
    m_start->setEnabled(view.buttons.start);
    m_retry->setEnabled(view.buttons.retry);
    m_finish->setEnabled(view.buttons.finish);
    m_stop->setEnabled(view.buttons.stop);
    for (QWidget* w : std::initializer_list<QWidget*>{m_file, m_browse, m_speed, m_onlyNewer,
                                                      m_retries, m_station, m_answers}) {
        w->setEnabled(!view.counts.running);
    }
}

// At most one box, for the question with m_questionId; a box whose question the session dropped or
// replaced is closed unanswered, and the current question gets a new box in the same call.
void BenchWindow::ShowQuestion(const std::optional<fleet::BenchQuestion>& q) {
    if (m_questionBox != nullptr && (!q || q->id != m_questionId)) {
        // Answered elsewhere (Stop answers with Cancel): the box goes unanswered.
        m_questionBox->disconnect(this);
        m_questionBox->close();
        m_questionBox->deleteLater();
        m_questionBox = nullptr;
    }
    if (!q || m_questionBox != nullptr) {
        return;
    }
    m_questionId = q->id;
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(res::kBenchTitle),
                                Format(res::kBenchQuestionText, q->port.c_str(), q->text.c_str()),
                                QMessageBox::Ok | QMessageBox::Cancel, this);
    box->setStyle(qtui::ButtonStyle());
    box->setAttribute(Qt::WA_DeleteOnClose);
    const int id = q->id;
    // Ok answers yes; Cancel, Escape or closing the box answers no.
    connect(box, &QMessageBox::finished, this, [this, id](int result) {
        m_session.AnswerQuestion(id, result == QMessageBox::Ok);
        m_questionBox = nullptr;
    });
    m_questionBox = box;
    // Window-modal and without a loop of its own: the rows go on being drawn.
    box->open();
}

// While loads run, closing asks first with Cancel as the default, so Enter keeps the loads going;
// after a yes, Stop and Wait block the window's thread until every load has ended, and Refresh
// takes the final status. A close from EndOnStopSignal skips the question.
void BenchWindow::closeEvent(QCloseEvent* event) {
    if (m_session.Running()) {
        if (!m_closeAsked) {
            QMessageBox ask(QMessageBox::Question, QString::fromUtf8(res::kBenchTitle),
                            QString::fromUtf8(res::kBenchCloseQuestion),
                            QMessageBox::Ok | QMessageBox::Cancel, this);
            ask.setStyle(qtui::ButtonStyle());
            ask.setDefaultButton(QMessageBox::Cancel);
            if (ask.exec() != QMessageBox::Ok) {
                event->ignore();
                return;
            }
        }
        m_stopAsked = true;
        m_session.Stop();
        m_session.Wait();
        Refresh();
    }
    // Accepted here, the window closes; QDialog's own handling would reject
    // through close() again.
    event->accept();
}

void BenchWindow::reject() {
    // Escape and the title bar's close go through the same question as close().
    close();
}

// Result colours come from the palette, so a palette change redraws the result column; QDialog
// still handles the event.
void BenchWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ApplicationPaletteChange) {
        m_model->Recolour();
    }
    QDialog::changeEvent(event);
}

}  // namespace tolvane
