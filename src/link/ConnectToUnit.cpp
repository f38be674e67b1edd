// The connect sequence: open, identify, show the unit or why not; and UpdateControls after it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/LoaderDlg.h"
#include "image/ModelCatalogue.h"
#include "platform/ComPorts.h"
#include "res/Resource.h"

namespace tolvane {

namespace {

// Texts of the connect sequence; the leading blanks belong to them.
constexpr const char* kUnableToOpen = "Unable to Open Com port";
constexpr const char* kNoConnection = " No Connection";
constexpr const char* kConnected = " Connected";
constexpr const char* kGoodResponse = "Good Response";
constexpr const char* kNoResponse = "No Response";
constexpr const char* kBadResponse = "Bad Response";
constexpr const char* kUnrecognised = "Unrecognised Unit";
constexpr const char* kIncorrectHardware = "Incorrect Hardware";
constexpr const char* kMoreThanOne = "More than One device Found.\nConnect to a Single device.";
constexpr const char* kLoadNow = "Load Now";
constexpr const char* kConnectCaption = "CONNECT";

}  // namespace

// Does nothing when the port list shows no tool tips. Each described port's tip goes on list item
// n - 1, so COM1 is item 0. The box's own tip is the selected item's text, or a notice when the
// selection is outside 0..7, as with no selection at all.
void LoaderDlg::UpdatePortToolTips() {
    if (!m_wnd.ShowsToolTipsOf(res::IDC_PORT)) {
        return;
    }
    constexpr int kPorts = 8;
    const std::vector<PortDescription> ports = DescribeComPorts(kPorts);
    for (const PortDescription& p : ports) {
        m_wnd.SetListItemToolTip(res::IDC_PORT, p.n - 1, p.text);
    }
    const int sel = m_cbPort.GetCurSel();
    m_wnd.SetItemToolTip(res::IDC_PORT, sel >= 0 && sel < kPorts
                                            ? ports[static_cast<std::size_t>(sel)].text
                                            : std::string("No port is selected."));
}

void LoaderDlg::ConnectToUnit() {
    // Cleared first, so any failure below leaves the dialog unconnected and showing CONNECT; the
    // unit fields are emptied so no earlier unit's details remain.
    m_bConnected = 0;
    UpdatePortToolTips();
    m_wnd.SetItemText(res::IDC_FIRMWARE, "");
    m_wnd.SetItemText(res::IDC_VERSION, "");
    m_wnd.SetItemText(res::IDC_UNIT, "");

    // OpenPort gives 1 when opening, reading or setting the line fails. The tip explains why, and
    // passes the COM number only when no device path overrides the list, 0 otherwise.
    if (OpenPort() == 1) {
        m_wnd.SetItemText(res::IDC_MAIN_STATUS, kUnableToOpen);
        m_wnd.SetItemToolTip(
            res::IDC_MAIN_STATUS,
            ExplainOpenFailure(m_hCom.ErrorNumber(), m_hCom.DevicePath(),
                               m_strPortDevice.empty() ? m_cbPort.GetCurSel() + 1 : 0));
        m_wnd.SetItemText(res::IDC_STATUS, kNoConnection);
        // Connect stays usable for another try.
        m_btnConnect.EnableWindow(true);
        m_nOutcome = LoadOutcome::PortNotOpened;
        return;
    }

    // Clears the tip left by an earlier failure to open.
    m_wnd.SetItemToolTip(res::IDC_MAIN_STATUS, "");
    m_nConnectResult = IdentifyUnit();

    // NoResponse keeps this default text.
    const char* outcome = kNoResponse;
    switch (m_nConnectResult) {
        case ConnectResult::BadResponse:
            outcome = kBadResponse;
            break;
        case ConnectResult::Unrecognised:
            outcome = kUnrecognised;
            break;
        case ConnectResult::IncorrectHardware:
            outcome = kIncorrectHardware;
            break;
        // A generic unit answering a person's connect is reported in a box, then ends like a bad
        // reply.
        case ConnectResult::SeveralAnswered:
            m_wnd.MessageBox(kMoreThanOne, MsgButtons::Ok);
            outcome = kBadResponse;
            break;
        case ConnectResult::NoResponse:
        case ConnectResult::Connected:
            break;
    }

    // Only this result keeps the port open. The version number comes from reply bytes 10 and 11:
    // for example, bytes 5 and 1 show as "/ 133".
    if (m_nConnectResult == ConnectResult::Connected) {
        m_wnd.SetItemText(res::IDC_UNIT, GetUnitName(m_nModel));
        m_wnd.SetItemText(res::IDC_STATUS, kConnected);
        m_wnd.SetItemText(res::IDC_MAIN_STATUS, kGoodResponse);
        char text[64];
        std::snprintf(text, sizeof text, " %i", m_nUnitFirmware);
        m_wnd.SetItemText(res::IDC_FIRMWARE, text);
        // The version text may hold zero bytes; shown, it ends at the first.
        std::snprintf(text, sizeof text, " %s / %i", m_strUnitVersion.c_str(), m_nUnitVersion);
        m_wnd.SetItemText(res::IDC_VERSION, text);
        m_bConnected = 1;
        // Clears any failure recorded by an earlier connect.
        m_nOutcome = LoadOutcome::None;
        return;
    }

    m_wnd.SetItemText(res::IDC_MAIN_STATUS, outcome);
    m_wnd.SetItemText(res::IDC_STATUS, kNoConnection);
    // Every other result closes the port. Zeroing m_nMsPerByte tells OpenPort that no port is
    // held, so the next connect neither flushes nor closes it again.
    m_hCom.Close();
    m_nMsPerByte = 0;
    m_btnConnect.EnableWindow(true);
    m_nOutcome = LoadOutcome::UnitRefused;
}

// When connected, the button becomes Load Now and is enabled only if CheckImageFile has just left
// m_bFileValid nonzero. That is why the check runs before the enable. When unconnected, browsing
// is off and the button connects.
void LoaderDlg::UpdateControls() {
    if (m_bConnected) {
        m_btnConnect.SetWindowText(kLoadNow);
        m_btnBrowse.EnableWindow(true);
        CheckImageFile();
        m_btnConnect.EnableWindow(m_bFileValid != 0);
    } else {
        m_btnBrowse.EnableWindow(false);
        m_btnConnect.SetWindowText(kConnectCaption);
        m_btnConnect.EnableWindow(true);
    }
}

// A change of port or speed reconnects at once, then the buttons follow the new state.
void LoaderDlg::OnPortSettingsChanged() {
    ConnectToUnit();
    UpdateControls();
}

}  // namespace tolvane
