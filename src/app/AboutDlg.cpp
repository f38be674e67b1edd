// The About box's start: the program's title and version.
#include "app/AboutDlg.h"

#include "app/LoaderDlg.h"
#include "app/VersionInfo.h"

namespace tolvane {

bool AboutDlg::OnInitDialog() {
    DoDataExchange();
    m_wnd.SetTitle(kProgramTitle);
    m_version.SetWindowText(std::string(kProgramTitle) + "  " +
                            GetVersionInfoString("ProductVersion"));
    return true;
}

}  // namespace tolvane
