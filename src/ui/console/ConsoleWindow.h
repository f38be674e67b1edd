#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/DialogWindow.h"

namespace tolvane::console {

class UnitBoard;

// How the terminal window shows what the dialog does, and how it answers.
struct ConsoleSettings {
    bool json = false;      // events as JSON objects on `out`, one a line
    bool quiet = false;     // nothing on `err` but errors (the caller writes the final line)
    bool yes = false;       // questions answered OK
    bool askInput = false;  // `in` is a terminal: questions are asked there
    bool errIsTerminal = false;
    bool sparseProgress = false;  // other lines share `err` (the trace): no line updated in place
    int columns = 80;             // width of the terminal behind `err`
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;

    // One unit of a bench: the port's name begins every line on `err`, and
    // every JSON event carries "port", the device path. Empty: the only unit.
    std::string port;
    std::string portDevice;
    // The bench's lines on `err`: with a live board, status texts and the
    // progress go into the unit's row and questions wait their turn.
    UnitBoard* board = nullptr;
    int row = -1;
    // The version questions are answered Cancel without asking: a unit at the
    // file's version or later is left alone.
    bool onlyNewer = false;
    // The terminal the answer is typed on, when `err` is not a terminal: the
    // question is written there too, so that the person sees it.
    std::FILE* prompt = nullptr;
};

// The status fields of the main dialog and their names on the terminal and in JSON.
struct StatusField {
    int id;
    const char* name;
};
inline constexpr StatusField kStatusFields[] = {
    {1002, "file_firm"}, {1003, "file_version"}, {1006, "status"}, {1007, "firmware"},
    {1008, "version"},   {1011, "main_status"},  {1012, "unit"},
};

// DialogWindow on a terminal: every text the dialog puts into a status field
// becomes a line on standard error (or a JSON event on standard output) when
// it changes; a text the dialog has repainted at once while work goes on is
// shown in one progress line updated in place, together with the progress
// bar's position. Questions are answered by --yes, by the person at the
// terminal, or declined. DoModal runs the dialog's start and returns when its
// start timer has done its work; it needs no event loop of its own.
class ConsoleWindow final : public DialogWindow {
  public:
    ConsoleWindow(int templateId, const ConsoleSettings& settings);
    ~ConsoleWindow() override;
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    int DoModal(DialogHandler& handler) override;
    void EndDialog(int result) override;

    void SetItemText(int id, const std::string& text) override;
    std::string GetItemText(int id) const override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    int GetCurSel(int listId) const override;
    void SetCurSel(int listId, int index) override;
    void SetProgressRange(int id, int lower, int upper) override;
    void SetProgressPos(int id, int pos) override;
    void RepaintItem(int id) override;
    void SetTitle(const std::string& title) override { m_title = title; }
    std::string GetTitle() const override { return m_title; }
    void SetIcon(int /*iconId*/) override {}
    void SetItemBitmap(int /*id*/, int /*bitmapId*/) override {}
    void AppendSystemMenu(int /*command*/, const std::string& /*text*/) override {}
    void SetItemToolTip(int id, const std::string& tip) override;
    void SetListItemToolTip(int /*listId*/, int /*index*/, const std::string& /*tip*/) override {}
    // Only the status fields' tooltips are shown, as hints beside their texts.
    bool ShowsToolTipsOf(int id) const override { return FieldName(id) != nullptr; }

    bool MessageBox(const std::string& text, MsgButtons buttons) override;
    // Never asked in the automatic mode; a terminal offers no choice.
    int RunLoadWhat() override { return 2; }
    bool RunOpenFile(const OpenFileRequest& /*request*/, std::string& /*path*/,
                     std::string& /*name*/) override {
        return false;
    }
    void RunAbout() override {}

    void SetTimer(int timerId, unsigned intervalMs) override;
    void KillTimer(int timerId) override;
    void DispatchPendingEvents() override {}

    // The last question asked with OK and Cancel, and whether it got OK.
    const std::string& LastQuestion() const { return m_lastQuestion; }
    bool LastAnswer() const { return m_lastAnswer; }
    // The tooltip of a control: the diagnostic beside a fixed text.
    std::string ToolTipOf(int id) const;
    // Ends a progress line still open, so that the caller's line stands on its own.
    void EndProgressLine();

  private:
    struct Control {
        std::string text;
        bool enabled = true;
        std::vector<std::string> items;
        int selection = -1;
        int rangeLow = 0, rangeHigh = 100, pos = 0;
        std::string toolTip;
    };
    Control* Find(int id);
    const Control* Find(int id) const;
    static const char* FieldName(int id);

    // A status text waits here until it is clear whether it is repainted at
    // once (a live text for the progress line) or simply set (a line of its own).
    void FlushPending();
    void ShowStatus(int id, const std::string& text);
    void ShowProgress();
    void WriteJson(const std::string& line);
    // One line on `err` (its line end added), after the port's name on a bench.
    void Say(const std::string& line);
    bool AskOnTerminal(const std::string& text);

    ConsoleSettings m_set;
    std::map<int, Control> m_controls;
    std::string m_title;
    std::map<int, unsigned> m_timers;
    bool m_ended = false;
    int m_endResult = -1;

    int m_pendingId = 0;  // 0: none
    std::string m_liveText;
    bool m_liveNew = false;  // a live text arrived since the progress was last shown
    int m_progressId = 0;
    std::chrono::steady_clock::time_point m_progressStart{};
    std::chrono::steady_clock::time_point m_lastDraw{};
    int m_lastShownPercent = -1;
    bool m_lineOpen = false;  // a progress line stands on the terminal without its line end

    std::string m_lastQuestion;
    bool m_lastAnswer = false;
};

}  // namespace tolvane::console
