#pragma once

#include <chrono>

#include "app/LoaderDlg.h"
#include "support/MemoryWindow.h"
#include "support/PortDouble.h"

namespace tolvane::test {

inline long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count());
}

// The identity request E0 01 in the transmit buffer, for Transact(2, ...).
inline void PutIdentityRequest(LoaderDlg& dlg) {
    dlg.m_txBuf[0] = 0xE0;
    dlg.m_txBuf[1] = 0x01;
}

// A loader whose port is a port double, already open at 1 ms per byte.
struct PortDoubleBench {
    PortDoubleBench() {
        port.Open("double");
        dlg.m_nMsPerByte = 1;
    }
    MemoryWindow wnd;
    PortDouble port;
    LoaderDlg dlg{wnd, port};
};

}  // namespace tolvane::test
