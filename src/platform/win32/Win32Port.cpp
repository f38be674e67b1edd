// The serial port on Windows: the communications functions, overlapped I/O, a stop event.
#include "platform/win32/Win32Port.h"

#include "platform/FineClock.h"
#include "platform/StopRequest.h"
#include "platform/Tick.h"
#include "platform/win32/ConsoleEvents.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"

// After <windows.h>: the multimedia timer period.
#include <timeapi.h>

namespace tolvane {

namespace {

// A line that takes no byte for this long is gone (the write gives up).
constexpr DWORD kWriteStallMs = 5000;
// Bytes a UART may still hold once the driver's queue is empty: a 16-byte
// transmit FIFO and the shift register.
constexpr std::uint32_t kUartTailBytes = 17;
// Beyond the port's own time limit, how long a transfer is waited for before
// it is cancelled: for a driver that does not keep its limits.
constexpr DWORD kTransferMarginMs = 2000;
constexpr DWORD kLongestWaitMs = 24u * 60u * 60u * 1000u;
// While a port is open the system timer runs at this period: the driver's
// read limits and every sleep of a connect or a load then keep to about a
// millisecond instead of the default 15.6 ms.
constexpr UINT kTimerPeriodMs = 1;
// Between two looks at the driver's output queue while it drains.
constexpr FineNs kDrainPollNs = kFineNsPerMs / 2;

HANDLE AsHandle(void* h) {
    return static_cast<HANDLE>(h);
}

// Milliseconds for `bytes` bytes of 10 bits at `baud`, rounded up; 2 ms per
// byte when the speed is not known.
std::uint32_t LineTimeMs(std::uint32_t bytes, std::uint32_t baud) {
    if (baud == 0) {
        return 2 * bytes;
    }
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(bytes) * 10u * 1000u + baud - 1) /
                                      baud);
}

}  // namespace

struct Win32Port::Found {
    DCB dcb{};
    bool haveTimeouts = false;
    COMMTIMEOUTS timeouts{};
    // The time limits set now, so that an unchanged limit costs no call.
    bool haveCurrent = false;
    COMMTIMEOUTS current{};
    bool ctsFlow = false;     // CTS flow control is on in the settings now
    HANDLE ioDone = nullptr;  // event of the overlapped transfers
    Found() = default;
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;
    bool timerPeriod = false;  // timeBeginPeriod took; given back at close
    ~Found() {
        if (ioDone != nullptr) {
            CloseHandle(ioDone);
        }
        if (timerPeriod) {
            timeEndPeriod(kTimerPeriodMs);
        }
    }
};

Win32Port::Win32Port() : m_handle(INVALID_HANDLE_VALUE) {}

Win32Port::~Win32Port() {
    Close();
}

bool Win32Port::IsOpen() const {
    return AsHandle(m_handle) != INVALID_HANDLE_VALUE;
}

void Win32Port::Fail(unsigned long error, const char* what) {
    m_error = static_cast<int>(error);
    m_errorText = std::string(what) + ": " + m_device + ": " + win::SystemErrorText(error);
}

bool Win32Port::Open(const std::string& device) {
    Close();
    m_device = device;
    m_error = 0;
    m_errorText.clear();
    if (device.empty()) {
        Fail(ERROR_FILE_NOT_FOUND, "open");
        return false;
    }
    const std::wstring name = win::Widen(device);
    if (name.empty()) {
        Fail(ERROR_INVALID_NAME, "open");
        return false;
    }
    // Share mode 0: no other program may hold the port while it is open here.
    // Overlapped, so that a wait for a reply can end on a stop request.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail(GetLastError(), "open");
        return false;
    }
    // A COM name whose device is missing (a mapping to nothing, a file that is
    // no port) can still open; only the settings tell. That is a failed open.
    auto found = std::make_unique<Found>();
    found->dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(h, &found->dcb)) {
        Fail(GetLastError(), "open");
        CloseHandle(h);
        return false;
    }
    found->ioDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (found->ioDone == nullptr) {
        Fail(GetLastError(), "open");
        CloseHandle(h);
        return false;
    }
    found->haveTimeouts = GetCommTimeouts(h, &found->timeouts) != 0;
    found->ctsFlow = found->dcb.fOutxCtsFlow != 0;
    m_baud = found->dcb.BaudRate;
    found->timerPeriod = timeBeginPeriod(kTimerPeriodMs) == TIMERR_NOERROR;
    m_found = std::move(found);
    m_handle = h;
    return true;
}

void Win32Port::Close() {
    if (!IsOpen()) {
        return;
    }
    const HANDLE h = AsHandle(m_handle);
    // Output not yet sent is dropped, so the close does not wait for it.
    PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
    SetCommState(h, &m_found->dcb);
    if (m_found->haveTimeouts) {
        SetCommTimeouts(h, &m_found->timeouts);
    }
    CloseHandle(h);
    m_handle = INVALID_HANDLE_VALUE;
    m_found.reset();
    m_baud = 0;
}

bool Win32Port::GetState(LineSettings& settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!IsOpen()) {
        Fail(ERROR_INVALID_HANDLE, "get settings");
        return false;
    }
    if (!GetCommState(AsHandle(m_handle), &dcb)) {
        Fail(GetLastError(), "get settings");
        return false;
    }
    settings.baudRate = dcb.BaudRate;
    settings.byteSize = dcb.ByteSize;
    // NOPARITY 0, ODDPARITY 1, EVENPARITY 2; ONESTOPBIT 0, TWOSTOPBITS 2: the
    // numbers of LineSettings.
    settings.parity = dcb.Parity;
    settings.stopBits = dcb.StopBits;
    return true;
}

bool Win32Port::SetState(const LineSettings& settings) {
    if (!IsOpen()) {
        Fail(ERROR_INVALID_HANDLE, "set settings");
        return false;
    }
    if (settings.baudRate == 0 || settings.byteSize != 8 || settings.parity != 0 ||
        settings.stopBits != 0) {
        Fail(ERROR_INVALID_PARAMETER, "set settings");
        return false;
    }
    const HANDLE h = AsHandle(m_handle);
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(h, &dcb)) {
        Fail(GetLastError(), "set settings");
        return false;
    }
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Binary line: software flow control would swallow the bytes 0x11 and
    // 0x13 of the frames, an error character or the null strip would change
    // them, abort-on-error would stop every transfer after a line error.
    // Hardware flow control and the modem lines stay as found.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) {
        Fail(GetLastError(), "set settings");
        return false;
    }
    m_baud = settings.baudRate;
    m_found->ctsFlow = dcb.fOutxCtsFlow != 0;
    m_found->haveCurrent = false;
    return true;
}

bool Win32Port::SetTimeouts(std::uint32_t readTotalMs) {
    COMMTIMEOUTS t{};
    if (readTotalMs == 0) {
        // Return at once with what has arrived (all zero would mean: no limit).
        t.ReadIntervalTimeout = MAXDWORD;
    } else {
        // One limit for the whole read, measured from its start; no gap
        // between bytes ends it early. MAXDWORD has a meaning of its own.
        t.ReadTotalTimeoutConstant = readTotalMs < MAXDWORD ? readTotalMs : MAXDWORD - 1;
    }
    t.WriteTotalTimeoutMultiplier = 2 * LineTimeMs(1, m_baud);
    t.WriteTotalTimeoutConstant = kWriteStallMs;
    Found& f = *m_found;
    if (f.haveCurrent && t.ReadIntervalTimeout == f.current.ReadIntervalTimeout &&
        t.ReadTotalTimeoutConstant == f.current.ReadTotalTimeoutConstant &&
        t.WriteTotalTimeoutMultiplier == f.current.WriteTotalTimeoutMultiplier) {
        return true;
    }
    if (!SetCommTimeouts(AsHandle(m_handle), &t)) {
        f.haveCurrent = false;
        return false;
    }
    f.current = t;
    f.haveCurrent = true;
    return true;
}

void Win32Port::PurgeRx() {
    if (IsOpen()) {
        PurgeComm(AsHandle(m_handle), PURGE_RXCLEAR);
    }
}

bool Win32Port::CtsHold() {
    if (!IsOpen()) {
        return false;
    }
    const HANDLE h = AsHandle(m_handle);
    // Also clears pending line errors.
    DWORD errors = 0;
    COMSTAT st{};
    if (ClearCommError(h, &errors, &st) && st.fCtsHold) {
        return true;
    }
    if (!m_found->ctsFlow) {
        return false;
    }
    // A device without modem lines (a pseudo-terminal under Wine) never holds.
    DWORD lines = 0;
    if (!GetCommModemStatus(h, &lines)) {
        return false;
    }
    return (lines & MS_CTS_ON) == 0;
}

int Win32Port::Write(const std::uint8_t* data, int n) {
    if (!IsOpen() || n <= 0) {
        return 0;
    }
    // The write limits follow the speed; a read sets them along with its own.
    if (!m_found->haveCurrent && !SetTimeouts(0)) {
        Fail(GetLastError(), "write");
        return 0;
    }
    const DWORD limitMs = m_found->current.WriteTotalTimeoutConstant +
                          m_found->current.WriteTotalTimeoutMultiplier * static_cast<DWORD>(n);
    DWORD put = 0;
    if (Transfer(data, nullptr, static_cast<DWORD>(n), limitMs, put) &&
        put < static_cast<DWORD>(n)) {
        Fail(ERROR_TIMEOUT, "write");
    }
    return static_cast<int>(put);
}

bool Win32Port::WaitTxEmpty(std::uint32_t timeoutMs) {
    if (!IsOpen()) {
        return false;
    }
    // WaitCommEvent for EV_TXEMPTY and FlushFileBuffers wait without a limit
    // (for ever with CTS held). Ask the driver how much is still queued
    // instead, every half millisecond (sleeping in between), until the deadline.
    const HANDLE h = AsHandle(m_handle);
    const FineNs deadline = FineNow() + static_cast<FineNs>(timeoutMs) * kFineNsPerMs;
    for (;;) {
        DWORD errors = 0;
        COMSTAT st{};
        if (!ClearCommError(h, &errors, &st)) {
            Fail(GetLastError(), "drain");
            return false;
        }
        const FineNs now = FineNow();
        if (st.cbOutQue == 0) {
            // The driver's queue is empty; the UART may still shift out the
            // bytes it holds. Give them their line time.
            const FineNs tail =
                static_cast<FineNs>(LineTimeMs(kUartTailBytes, m_baud)) * kFineNsPerMs;
            FineSleepUntil(now + tail < deadline ? now + tail : deadline);
            return true;
        }
        if (now >= deadline) {
            Fail(ERROR_TIMEOUT, "drain");
            return false;
        }
        // The queue's own line time, if shorter, so that the last byte is
        // not waited for much longer than it takes.
        const FineNs queued = static_cast<FineNs>(LineTimeMs(st.cbOutQue, m_baud)) * kFineNsPerMs;
        const FineNs step = queued > kDrainPollNs ? queued : kDrainPollNs;
        FineSleepUntil(now + step < deadline ? now + step : deadline);
    }
}

bool Win32Port::Flush(std::uint32_t timeoutMs) {
    return WaitTxEmpty(timeoutMs);
}

int Win32Port::Read(std::uint8_t* data, int n, std::uint32_t timeoutMs) {
    if (!IsOpen() || n <= 0) {
        return 0;
    }
    if (!SetTimeouts(timeoutMs)) {
        Fail(GetLastError(), "read");
        return 0;
    }
    // A stop asked for: no reply is waited for. One that comes while the
    // read waits cancels it (the stop handlers).
    if (StopSignal() != 0) {
        Fail(ERROR_OPERATION_ABORTED, "read");
        return 0;
    }
    // One read: it ends when n bytes have arrived or the total limit set
    // above has passed since it began, with what arrived.
    DWORD got = 0;
    Transfer(nullptr, data, static_cast<DWORD>(n), timeoutMs, got);
    return static_cast<int>(got);
}

bool Win32Port::Transfer(const std::uint8_t* out, std::uint8_t* in, unsigned long n,
                         unsigned long limitMs, unsigned long& count) {
    const HANDLE h = AsHandle(m_handle);
    const bool write = out != nullptr;
    const char* what = write ? "write" : "read";
    OVERLAPPED ov{};
    ov.hEvent = m_found->ioDone;
    ResetEvent(ov.hEvent);
    DWORD done = 0;
    const BOOL started = write ? WriteFile(h, out, n, &done, &ov) : ReadFile(h, in, n, &done, &ov);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        Fail(GetLastError(), what);
        count = 0;
        return false;
    }
    if (!started) {
        // A stop request ends a read at once; the write is short and goes
        // out whole or is cut by its own limit.
        const HANDLE stop = write ? nullptr : static_cast<HANDLE>(win::StopEvent());
        const HANDLE waits[2] = {ov.hEvent, stop};
        const DWORD waitCount = stop != nullptr ? 2 : 1;
        // (A day at most: tick deadlines hold up to 2^31 ms ahead.)
        const std::uint32_t deadline = GetTickCount() +
                                       (limitMs < kLongestWaitMs ? limitMs : kLongestWaitMs) +
                                       kTransferMarginMs;
        for (;;) {
            const std::uint32_t now = GetTickCount();
            const DWORD left = TickReached(now, deadline) ? 0 : deadline - now;
            const DWORD r = WaitForMultipleObjects(waitCount, waits, FALSE, left);
            if (r == WAIT_OBJECT_0) {
                break;
            }
            if (r == WAIT_OBJECT_0 + 1 && StopSignal() == 0) {
                ResetEvent(stop);  // a request that was withdrawn
                continue;
            }
            // A stop request, the port's limit not kept, or the wait failed.
            CancelIoEx(h, &ov);
            break;
        }
    }
    if (!GetOverlappedResult(h, &ov, &done, TRUE)) {
        Fail(GetLastError(), what);
        count = done;
        return false;
    }
    count = done;
    return true;
}

}  // namespace tolvane
