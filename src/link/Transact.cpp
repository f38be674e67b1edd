// Transact: the one request/reply exchange, the quiet time before it and its deadlines.
#include "app/LoaderDlg.h"
#include "platform/FineClock.h"
#include "platform/Tick.h"

namespace tolvane {

namespace {

// Quiet time before every request, so the unit sees the end of the previous
// exchange: counted from that end (LoaderDlg::m_nQuietSinceNs), not from the
// call, so whatever the window does between two frames happens inside it.
constexpr FineNs kQuietNs = 2 * kFineNsPerMs;
// How long sending may wait for CTS before the request is given up, and how
// long it sleeps between two looks at CTS meanwhile.
constexpr std::uint32_t kCtsWaitMs = 3000;
constexpr FineNs kCtsPollNs = kFineNsPerMs;
// Added to twice the line time of the bytes in flight when waiting for them
// to leave: a USB adapter's own buffering, a busy machine.
constexpr std::uint32_t kDrainMarginMs = 1000;

}  // namespace

std::uint32_t LoaderDlg::DrainLimitMs(int bytes) const {
    // m_nMsPerByte already rounds a byte's time up (1 ms holds 11 bits at 19200).
    const std::uint32_t perByte = m_nMsPerByte != 0 ? m_nMsPerByte : 2;
    return 2 * perByte * static_cast<std::uint32_t>(bytes > 0 ? bytes : 0) + kDrainMarginMs;
}

int LoaderDlg::Transact(int txLen, int rxLen, int extraByteTimes, int acceptShort) {
    return Transact(txLen, rxLen, extraByteTimes, acceptShort, {});
}

int LoaderDlg::Transact(int txLen, int rxLen, int extraByteTimes, int acceptShort,
                        const std::function<void()>& whileOnLine) {
    if (txLen < 0 || rxLen < 0 || txLen > static_cast<int>(m_txBuf.size()) ||
        rxLen > static_cast<int>(m_rxBuf.size())) {
        return -1;
    }
    // Read limit: m ms per byte of request and reply, and as many more byte-times.
    const std::uint32_t limitMs =
        m_nMsPerByte *
        static_cast<std::uint32_t>(rxLen + txLen + (extraByteTimes > 0 ? extraByteTimes : 0));

    if (m_nQuietSinceNs == 0) {
        // No exchange and no open port to count from: the whole quiet time from now.
        m_nQuietSinceNs = FineNow();
    }
    FineSleepUntil(m_nQuietSinceNs + kQuietNs);

    m_hCom.PurgeRx();

    const std::uint32_t ctsDeadline = GetTickCount() + kCtsWaitMs;
    bool held = true;
    for (;;) {
        held = m_hCom.CtsHold();
        if (!held || TickReached(GetTickCount(), ctsDeadline)) {
            break;
        }
        FineSleepUntil(FineNow() + kCtsPollNs);
    }
    if (held) {
        return -1;  // nothing was sent: the line has stayed quiet
    }

    m_hCom.PurgeRx();
    const int written = m_hCom.Write(m_txBuf.data(), txLen);

    if (rxLen == 0) {
        // Nothing comes back: the request counts once its last byte has left,
        // and the exchange ends there.
        const bool drained = m_hCom.WaitTxEmpty(DrainLimitMs(txLen));
        m_nQuietSinceNs = FineNow();
        return written == txLen && drained ? 0 : -1;
    }
    if (written != txLen) {
        m_nQuietSinceNs = FineNow();
        return -1;
    }
    if (whileOnLine) {
        // The read's limit counts from when it begins, after this work.
        whileOnLine();
    }
    const int got = m_hCom.Read(m_rxBuf.data(), rxLen, limitMs);
    // The reply is in (or its time is up): the exchange ends here.
    m_nQuietSinceNs = FineNow();
    if (got == rxLen) {
        return rxLen;
    }
    return acceptShort != 0 ? got : -2;
}

}  // namespace tolvane
