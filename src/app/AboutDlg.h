// The About box: its one text, filled from the version data.
#pragma once

#include "platform/Controls.h"
#include "platform/DialogWindow.h"
#include "res/Resource.h"

namespace tolvane {

// The About box (template 100): program title and version, legal notice, OK.
class AboutDlg : public DialogHandler {
  public:
    explicit AboutDlg(DialogWindow& wnd) : m_wnd(wnd) {}

    void DoDataExchange() { m_version.Bind(m_wnd, res::IDC_ABOUT_VERSION); }
    bool OnInitDialog() override;
    void OnOK() override { m_wnd.EndDialog(res::IDOK); }
    void OnCancel() override { m_wnd.EndDialog(res::IDCANCEL); }

  private:
    DialogWindow& m_wnd;
    Static m_version;
};

}  // namespace tolvane
