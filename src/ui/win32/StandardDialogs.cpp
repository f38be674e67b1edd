// The boxes a dialog opens over itself: message boxes, the open-file dialog
// (the bench window's too), "What to Load" and the About box.

#include "ui/win32/StandardDialogs.h"

#include <algorithm>
#include <string>

#include "app/AboutDlg.h"
#include "image/LoadWhat.h"
#include "platform/StopRequest.h"
#include "platform/win32/WideText.h"
#include "res/Resource.h"
#include "ui/win32/Win32DialogWindow.h"
#include "ui/win32/Win32Headers.h"

namespace tolvane {

using win::Narrow;
using win::Widen;

namespace {

// The executable's file name without folder and extension: the caption of message boxes.
std::wstring ProgramName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    if (const size_t sep = name.find_last_of(L"\\/"); sep != std::wstring::npos) {
        name = name.substr(sep + 1);
    }
    if (const size_t dot = name.rfind(L'.'); dot != std::wstring::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return name;
}

// "Label|pattern||" as the platform's filter: the same parts separated by zeros.
std::wstring FilterOf(const std::string& filter) {
    std::wstring w = Widen(filter);
    std::replace(w.begin(), w.end(), L'|', L'\0');
    w.push_back(L'\0');
    w.push_back(L'\0');
    return w;
}

}  // namespace

bool Win32DialogWindow::MessageBox(const std::string& text, MsgButtons buttons) {
    // Once a stop has been asked for, every question is answered with Cancel.
    if (StopSignal() != 0) {
        return false;
    }
    const UINT type = MB_ICONQUESTION | (buttons == MsgButtons::OkCancel ? MB_OKCANCEL : MB_OK);
    const int answer = MessageBoxW(m_hwnd, Widen(text).c_str(), ProgramName().c_str(), type);
    return answer == res::IDOK && StopSignal() == 0;
}

int Win32DialogWindow::RunLoadWhat() {
    if (StopSignal() != 0) {
        return res::IDCANCEL;
    }
    Win32DialogWindow dialog(res::IDD_LOADWHAT, m_hwnd);
    LoadWhat handler(dialog);
    return dialog.DoModal(handler);
}

void Win32DialogWindow::RunAbout() {
    if (StopSignal() != 0) {
        return;
    }
    Win32DialogWindow dialog(res::IDD_ABOUTBOX, m_hwnd);
    AboutDlg handler(dialog);
    dialog.DoModal(handler);
}

bool Win32DialogWindow::RunOpenFile(const OpenFileRequest& request, std::string& path,
                                    std::string& name) {
    return win::ChooseFile(m_hwnd, request, "", path, name);
}

namespace win {

bool ChooseFile(HWND__* owner, const OpenFileRequest& request, const std::string& title,
                std::string& path, std::string& name) {
    if (StopSignal() != 0) {
        return false;
    }
    const std::wstring filter = FilterOf(request.filter);
    const std::wstring defaultExt = Widen(request.defaultExt);
    const std::wstring caption = Widen(title);
    std::wstring file = Widen(request.initialName);
    // Room for a long path; the initial name stands at its start.
    file.resize(32768, L'\0');

    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
    ofn.lpstrTitle = caption.empty() ? nullptr : caption.c_str();
    ofn.Flags = OFN_EXPLORER;
    if (request.fileMustExist) {
        ofn.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    }
    if (request.noChangeDir) {
        ofn.Flags |= OFN_NOCHANGEDIR;
    }
    if (request.hideReadOnly) {
        ofn.Flags |= OFN_HIDEREADONLY;
    }
    if (GetOpenFileNameW(&ofn) == FALSE) {
        return false;
    }
    const std::wstring chosen = file.c_str();
    path = Narrow(chosen);
    name = Narrow(ofn.nFileOffset < chosen.size() ? chosen.substr(ofn.nFileOffset) : chosen);
    return true;
}

}  // namespace win

}  // namespace tolvane
