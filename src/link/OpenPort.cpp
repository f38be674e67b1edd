// Opening the chosen "COM n" (or device) at the chosen speed, and the time a byte takes on the line.
#include "app/LoaderDlg.h"
#include "platform/ComPorts.h"
#include "platform/FineClock.h"

namespace tolvane {

namespace {

struct SpeedRow {
    int selection;  // position in list 1005
    std::uint32_t baud;
    std::uint32_t msPerByte;
};

// Position in the speed list, speed in bit/s, milliseconds allowed per byte
// in read time limits. No selection, or any other position, gives 38400 at 1 ms.
constexpr SpeedRow kSpeedTable[] = {
    {0, 115200, 1}, {1, 57600, 1}, {2, 38400, 1}, {3, 19200, 1}, {4, 9600, 2},
};
constexpr SpeedRow kDefaultSpeed{-1, 38400, 1};

}  // namespace

int LoaderDlg::OpenPort() {
    if (m_nMsPerByte != 0) {
        // Whatever is still queued may leave first, within the time a whole
        // frame would take; then the port is let go.
        m_hCom.Flush(DrainLimitMs(static_cast<int>(m_txBuf.size())));
        m_hCom.Close();
        m_nMsPerByte = 0;
    }

    // "COM n" for list position n - 1; no selection names COM0, which never opens.
    const int comNumber = m_cbPort.GetCurSel() + 1;
    const std::string device = m_strPortDevice.empty() ? ComDevicePath(comNumber) : m_strPortDevice;
    if (!m_hCom.Open(device)) {
        return 1;
    }

    LineSettings line;
    if (!m_hCom.GetState(line)) {
        m_hCom.Close();
        return 1;
    }

    SpeedRow speed = kDefaultSpeed;
    const int baudSel = m_cbBaud.GetCurSel();
    for (const auto& row : kSpeedTable) {
        if (row.selection == baudSel) {
            speed = row;
        }
    }
    m_nMsPerByte = speed.msPerByte;

    line.baudRate = speed.baud;
    line.byteSize = 8;
    line.parity = 0;
    line.stopBits = 0;
    if (!m_hCom.SetState(line)) {
        // The port stays held; the next OpenPort releases it.
        return 1;
    }
    // The first request's quiet time counts from here.
    m_nQuietSinceNs = FineNow();
    return 0;
}

}  // namespace tolvane
