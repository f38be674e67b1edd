// The window of one unit of a bench, in memory, and the events it reports to the engine.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/DialogWindow.h"
#include "res/Resource.h"

namespace tolvane::fleet {

// The status fields of the main dialog, and the names they go by on a
// terminal, in JSON and in a unit's record.
struct StatusField {
    int id;
    const char* name;
};
inline constexpr StatusField kStatusFields[] = {
    {res::IDC_FILE_FIRM, "file_firm"}, {res::IDC_FILE_VERSION, "file_version"},
    {res::IDC_STATUS, "status"},       {res::IDC_FIRMWARE, "firmware"},
    {res::IDC_VERSION, "version"},     {res::IDC_MAIN_STATUS, "main_status"},
    {res::IDC_UNIT, "unit"},
};
// The field's name, or nullptr for a control that is not a status field.
const char* StatusFieldName(int id);

// Where a load stands, as the progress bar and its live text show it.
struct Progress {
    std::string text;  // the live status text ("Writing Block i of n")
    int position = 0;
    int low = 0;
    int high = 0;
    int percent = 0;
    double elapsedS = 0;  // since the bar's range was set
    double ratePerS = 0;  // steps (blocks) a second so far
    double leftS = 0;     // at that rate; not finite while unknown
    bool end = false;     // the last step is done
};

// What a unit's dialog shows, as it happens, on the unit's own thread.
class UnitEvents {
  public:
    virtual ~UnitEvents() = default;
    // A status field has a new text that stands on its own.
    virtual void OnStatus(int fieldId, const std::string& text) = 0;
    // The diagnostic beside a status field's text (why a port did not open).
    virtual void OnHint(int fieldId, const std::string& tip) = 0;
    // The load has moved on: at every new percent, at the end, and otherwise
    // at most about 30 times a second.
    virtual void OnProgress(const Progress& progress) = 0;
    // A message with only OK.
    virtual void OnMessage(const std::string& text) = 0;
    // A question with OK and Cancel; true: OK. Blocks the unit's thread only.
    virtual bool OnQuestion(const std::string& text) = 0;
};

// The window of one unit of a bench, in memory: it keeps every control's
// text and state and reports what a person would see to `events`. A status
// text that the dialog repaints at once while work goes on is the live text
// of the progress; any other is a status of its own. DoModal runs the
// dialog's start and fires each timer once, at once: no event loop, nothing
// to wait for.
class UnitWindow final : public DialogWindow {
  public:
    UnitWindow(int templateId, UnitEvents* events);
    ~UnitWindow() override;
    UnitWindow(const UnitWindow&) = delete;
    UnitWindow& operator=(const UnitWindow&) = delete;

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
    // Only the status fields' tooltips are reported, as hints beside their texts.
    bool ShowsToolTipsOf(int id) const override { return StatusFieldName(id) != nullptr; }

    bool MessageBox(const std::string& text, MsgButtons buttons) override;
    // Never asked in the automatic mode; a unit of a bench offers no choice.
    int RunLoadWhat() override { return 2; }
    bool RunOpenFile(const OpenFileRequest& /*request*/, std::string& /*path*/,
                     std::string& /*name*/) override {
        return false;
    }
    void RunAbout() override {}

    void SetTimer(int timerId, unsigned intervalMs) override;
    void KillTimer(int timerId) override;
    void DispatchPendingEvents() override {}

    // The last question asked with OK and Cancel.
    const std::string& LastQuestion() const { return m_lastQuestion; }
    // The tooltip of a control: the diagnostic beside a fixed text.
    std::string ToolTipOf(int id) const;

  private:
    using Clock = std::chrono::steady_clock;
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
    // A status text waits here until it is clear whether it is repainted at
    // once (the live text of the progress) or simply set (a status of its own).
    void FlushPending();
    void ReportProgress();

    UnitEvents* m_events;
    std::map<int, Control> m_controls;
    std::string m_title;
    std::map<int, unsigned> m_timers;
    bool m_ended = false;
    int m_endResult = -1;

    int m_pendingId = 0;  // 0: none
    std::string m_liveText;
    bool m_liveNew = false;  // a live text arrived since the progress was last reported
    int m_progressId = 0;
    Clock::time_point m_progressStart{};
    Clock::time_point m_lastReport{};
    int m_lastPercent = -1;
    std::string m_lastQuestion;
};

}  // namespace tolvane::fleet
