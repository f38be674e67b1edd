// DialogWindow over Win32 dialogs, built from one of the dialog templates.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/DialogWindow.h"
#include "res/DialogTemplates.h"

// The handle types of the platform, declared without <windows.h> so that the
// core's names stay free of its macros.
struct HWND__;
struct HBRUSH__;
struct HBITMAP__;
struct HICON__;
struct HINSTANCE__;

namespace tolvane {

// DialogWindow over a real Win32 dialog made from one of the dialog templates.
// One thread: every handler runs on the thread that called DoModal.
// Its members live in one file per room, as in the Qt window:
// Win32DialogWindow.cpp (the window itself: states, the modal loop, key and
// menu routing, tooltips), TemplateControls.cpp (the controls made from the
// template, their texts), AccessibleNames.cpp, Colours.cpp and
// StandardDialogs.cpp (message box, open-file, About).
class Win32DialogWindow final : public DialogWindow {
  public:
    // A window with an owner is modal over it while it runs.
    explicit Win32DialogWindow(int templateId, HWND__* owner = nullptr);
    ~Win32DialogWindow() override;
    Win32DialogWindow(const Win32DialogWindow&) = delete;
    Win32DialogWindow& operator=(const Win32DialogWindow&) = delete;

    HWND__* Handle() const { return m_hwnd; }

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
    void SetTitle(const std::string& title) override;
    std::string GetTitle() const override;
    void SetIcon(int iconId) override;
    void SetItemBitmap(int id, int bitmapId) override;
    void AppendSystemMenu(int command, const std::string& text) override;
    void SetItemToolTip(int id, const std::string& tip) override;
    void SetListItemToolTip(int listId, int index, const std::string& tip) override;
    bool MessageBox(const std::string& text, MsgButtons buttons) override;
    int RunLoadWhat() override;
    bool RunOpenFile(const OpenFileRequest& request, std::string& path, std::string& name) override;
    void RunAbout() override;
    void SetTimer(int timerId, unsigned intervalMs) override;
    void KillTimer(int timerId) override;
    void DispatchPendingEvents() override;

    // The window procedure's part; public for the procedure only.
    std::intptr_t HandleMessage(HWND__* hwnd, unsigned message, std::uintptr_t wParam,
                                std::intptr_t lParam);

  private:
    HWND__* Control(int id) const;
    const res::ControlTemplate* TemplateOf(int id) const;
    // Labels and accessible names (AccessibleNames.cpp).
    void NameControls();
    // The colours the handler asks for (Colours.cpp).
    std::intptr_t ControlColour(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    HBRUSH__* BrushFor(std::uint32_t colour);
    // Gives the dropped-down part of each list a tooltip of the item under the mouse.
    void WatchDroppedLists();
    const wchar_t* ItemTipUnderCursor(HWND__* list) const;

    const res::DialogTemplate* m_template;
    HWND__* m_owner;
    HWND__* m_hwnd = nullptr;
    HWND__* m_tooltip = nullptr;
    DialogHandler* m_handler = nullptr;
    bool m_ended = false;
    int m_result = -1;
    HICON__* m_bigIcon = nullptr;
    HICON__* m_smallIcon = nullptr;
    std::map<std::uint32_t, HBRUSH__*> m_brushes;  // by colour 0x00BBGGRR
    std::vector<HBITMAP__*> m_bitmaps;             // shown on controls; freed with the window
    // Tooltip texts by control; the tooltip control keeps a pointer to them.
    std::map<int, std::wstring> m_tips;
    // Tooltips of list items by list and position, shown over the dropped-down list.
    std::map<int, std::map<int, std::wstring>> m_itemTips;
    std::map<HWND__*, int> m_droppedLists;  // dropped-down part -> list number
};

// The instance whose resources the windows load (the program's own module).
HINSTANCE__* ResourceInstance();

}  // namespace tolvane
