// The Win32 bench window (tolvane-bench.exe): the session's rows, counts and
// buttons drawn in a report-view list, its questions asked; it decides nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fleet/BenchSession.h"
#include "fleet/CommandLine.h"

// The handle types of the platform, declared without <windows.h>.
struct HWND__;
struct HFONT__;
struct HICON__;

namespace tolvane::record {
class WindowRecord;
}

namespace tolvane {

// The bench window of tolvane-bench.exe: a row for every port, the image and
// the bench's options above them, Start, Finish, Stop and Retry failed below,
// then the counts and the record. It only shows and asks: every load runs on
// the engine's threads behind `session`, and the window looks at what changed
// on a timer of its own (about 30 times a second), drawing only that.
class BenchWindow final {
  public:
    BenchWindow(fleet::BenchSession& session, record::WindowRecord& record);
    ~BenchWindow();
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    // Makes the window, filled in from the command line; nothing loads
    // before Start. False when the system would not make it.
    bool Create(const fleet::CliOptions& options, int show);
    // Runs the window until it is closed; returns the program's exit status:
    // the last run's (0 when none ran).
    int Run();

    HWND__* Handle() const { return m_hwnd; }

    // The dialog procedure's part; public for the procedure only.
    std::intptr_t HandleMessage(HWND__* hwnd, unsigned message, std::uintptr_t wParam,
                                std::intptr_t lParam);

  private:
    void MakeControls();
    void Layout();
    void ApplyDpi(unsigned dpi);
    int Px(int at96) const;

    // The timer's look at the session.
    void OnLook();
    void ShowRows(const fleet::BenchView& view);
    void ShowRow(int position, const fleet::BenchRow& row);
    void ShowCounts(const fleet::BenchView& view);
    // The record's line: where it is kept, the operator, the rows it lacks.
    std::string RecordText(int notRecorded) const;
    // Asks for the operator's name when the session needs it (a record
    // kept, none named) and hands the name the rows carry to the record.
    void AskOperator();
    void AskQuestion(const fleet::BenchQuestion& question);
    void ShowFacts();

    void OnStart(bool retryFailed);
    void OnBrowse();
    bool OnClose();
    // Stop, or a close during loads: every load ends between frames.
    void StopLoads();
    std::intptr_t OnNotify(std::intptr_t lParam);
    std::intptr_t OnCustomDraw(std::intptr_t lParam);
    fleet::BenchSettings Settings() const;
    void EnableForRun(const fleet::BenchView& view);
    int TextWidth(const std::string& label) const;
    void SetText(int id, const std::string& text);

    fleet::BenchSession& m_session;
    record::WindowRecord& m_record;
    HWND__* m_hwnd = nullptr;
    HFONT__* m_font = nullptr;
    HICON__* m_bigIcon = nullptr;
    HICON__* m_smallIcon = nullptr;
    unsigned m_dpi = 96;
    bool m_highContrast = false;  // the system's, as it was at the last change of its settings
    int m_fontHeight = 16;

    // The rows as shown, by position: each row's id and its cells' texts.
    struct ShownRow {
        int id = 0;
        std::wstring cells[6];
        bool chosen = false;
        fleet::RowTone tone = fleet::RowTone::Plain;
        int percent = -1;
        std::string tip;
        bool pending = false;  // changed since it was drawn
    };
    std::chrono::steady_clock::time_point m_progressDrawnAt{};
    static bool OnlyMovedOn(const ShownRow& shown, const fleet::BenchRow& row);
    std::vector<ShownRow> m_rows;
    bool m_settingRows = false;  // the window itself checks a box: no person's choice
    bool m_asking = false;       // a question's message box is open
    int m_askedId = 0;
    int m_boxesOpen = 0;       // the close question or the open-file dialog is open
    bool m_closing = false;    // closed during loads: ends once they have
    bool m_stopAsked = false;  // the stop request is the window's own (Stop, a close)
    bool m_wasRunning = true;  // drawn as nothing runs at the first look
    fleet::BenchButtons m_buttons{true, true, true, true};
    int m_status = 0;
    // What the command line gave that no control shows.
    int m_variant = 0;
    std::string m_expectSha256;
    int m_stationGoneMs = 5000;  // --station-gone
    std::string m_notice;  // why Start did not start, until the next start
    std::string m_countsText;
    std::string m_recordText;
    std::string m_operatorName;  // the record's operator; empty: no record
};

}  // namespace tolvane
