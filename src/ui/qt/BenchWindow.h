// The Qt bench window (tolvane-bench): the session's rows, counts and
// buttons drawn, its questions asked; it decides nothing.
#pragma once

#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fleet/BenchSession.h"
#include "fleet/CommandLine.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSocketNotifier;
class QSpinBox;
class QTableView;
class QTimer;

namespace tolvane {

class DeviceMonitor;
class BenchModel;

namespace qtui {
// A row's result in colour (beside its words): a colour of the tone that
// stands out from the palette's base by 4.5:1 at least, or the palette's own
// text colour where none does (a high-contrast palette).
QColor ToneColour(fleet::RowTone tone, const QPalette& palette);
// What a screen reader says a cell of `column` is: the column's name.
QString BenchCellDescription(int column);
// Every label's buddy is named by the label's text ("&Speed:" names "Speed").
void NameFromBuddies(QWidget* window);
}  // namespace qtui

// The bench window: one row per port of the session, the image and the
// bench's options above them, Start, Finish, Stop and Retry failed below,
// and the counts and the record under those. It shows what the session's
// Look() hands it on a timer of its own and hands a person's choices back;
// every load runs on the engine's threads.
class BenchWindow final : public QDialog {
    Q_OBJECT

  public:
    // How often the window looks at the session: about 30 times a second.
    static constexpr int kLookMs = 33;
    // How often the port list is looked at besides the device manager's notice
    // (a TOLVANE_COMn link to a pseudo-terminal makes none).
    static constexpr int kRescanMs = 1000;

    // `record`: where each unit's row is stored (nullptr: none is kept);
    // `recordPlace`: the station's file it goes to first.
    BenchWindow(fleet::BenchSession& session, fleet::RecordSink* record,
                const std::string& recordPlace, QWidget* parent = nullptr);
    ~BenchWindow() override;
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    // Fills the window from the command line (the image, the ports, the
    // options); nothing is loaded before Start.
    void Fill(const fleet::CliOptions& options);
    // What the controls above the rows say now, with what only the command
    // line gives (the variant, the expected SHA-256).
    fleet::BenchSettings Settings() const;
    // Sets the image and shows its facts.
    void SetFile(const QString& path);

    // When the session needs the operator's name (a record kept, none
    // named), asks for it in a window-modal box; Start waits for the answer.
    // The name the rows carry (the answer, the one named, or the login name)
    // goes to `setOperator`, the record's own. Called once the window shows.
    void AskOperator(std::function<void(const std::string&)> setOperator);

    // Looks at the session and draws what changed (the timer does it).
    void Refresh();
    // The exit status of the program: the last run's (a run ended by Stop
    // or a confirmed close gives its units' statuses, never 128 + n), or
    // 128 + n after signal n from outside.
    int ExitStatus() const { return m_exitStatus; }

    // The parts, for tests and screenshots.
    QTableView* Rows() const { return m_table; }
    QLineEdit* FileEdit() const { return m_file; }
    QLabel* Facts() const { return m_facts; }
    QLabel* Counts() const { return m_counts; }
    QLabel* Note() const { return m_note; }
    QLabel* RecordLine() const { return m_record; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* FinishButton() const { return m_finish; }
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* RetryButton() const { return m_retry; }
    QCheckBox* OnlyNewerBox() const { return m_onlyNewer; }
    QCheckBox* StationBox() const { return m_station; }
    QSpinBox* RetriesBox() const { return m_retries; }
    QComboBox* SpeedList() const { return m_speed; }
    QComboBox* AnswerList() const { return m_answers; }
    // The question box open now; nullptr when no question waits.
    QMessageBox* QuestionBox() const { return m_questionBox; }
    // The operator's box open now; nullptr when none is.
    QInputDialog* OperatorBox() const { return m_operatorBox; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void changeEvent(QEvent* event) override;

  private:
    void Build();
    void OnBrowse();
    void OnStart();
    void OnRetryFailed();
    void OnFinish();
    void OnStop();
    void Rescan();
    void RescanAside();
    void OnOperatorAnswered(const QString& answer);
    void ShowQuestion(const std::optional<fleet::BenchQuestion>& question);
    void ShowCounts(const fleet::BenchView& view);
    void ShowRunning(const fleet::BenchView& view);
    bool EndOnStopSignal();

    fleet::BenchSession& m_session;
    fleet::RecordSink* m_recordSink;
    std::string m_recordPlace;
    fleet::BenchSettings m_fromCommandLine;
    bool m_stopAsked = false;  // our own Stop, not a signal from outside
    bool m_closeAsked = false;
    int m_exitStatus = 0;

    BenchModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QLineEdit* m_file = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_facts = nullptr;
    QComboBox* m_speed = nullptr;
    QCheckBox* m_onlyNewer = nullptr;
    QSpinBox* m_retries = nullptr;
    QCheckBox* m_station = nullptr;
    QComboBox* m_answers = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_finish = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_retry = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_record = nullptr;
    QTimer* m_lookTimer = nullptr;
    QTimer* m_rescanTimer = nullptr;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::thread m_scanner;
    std::atomic<bool> m_scanning{false};
    QSocketNotifier* m_deviceNotice = nullptr;
    QPointer<QMessageBox> m_questionBox;
    QPointer<QInputDialog> m_operatorBox;
    std::function<void(const std::string&)> m_setOperator;
    std::string m_operatorName;  // shown beside the record; empty: none kept or not yet known
    int m_questionId = 0;
    int m_notRecorded = 0;
};

}  // namespace tolvane
