// SerialPort over the Win32 communications functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SerialPort.h"

namespace tolvane {

// SerialPort over the Win32 communications functions, on one overlapped
// handle whose transfers are each waited for at once (so a stop request can
// end a wait). The header stays free of <windows.h>: the handle is kept as a
// pointer-sized value, the settings found at open behind a pointer.
class Win32Port final : public SerialPort {
  public:
    Win32Port();
    ~Win32Port() override;
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    // `device` is UTF-8: "\\.\COM3", or any path CreateFileW takes.
    bool Open(const std::string& device) override;
    bool IsOpen() const override;
    void Close() override;
    bool GetState(LineSettings& settings) override;
    bool SetState(const LineSettings& settings) override;
    void PurgeRx() override;
    bool CtsHold() override;
    int Write(const std::uint8_t* data, int n) override;
    bool WaitTxEmpty(std::uint32_t timeoutMs) override;
    bool Flush(std::uint32_t timeoutMs) override;
    int Read(std::uint8_t* data, int n, std::uint32_t timeoutMs) override;
    int ErrorNumber() const override { return m_error; }
    const std::string& ErrorText() const override { return m_errorText; }
    const std::string& DevicePath() const override { return m_device; }

  private:
    struct Found;  // the port's settings at open, put back at close

    void Fail(unsigned long error, const char* what);
    bool SetTimeouts(std::uint32_t readTotalMs);
    // One overlapped WriteFile of `out` or ReadFile into `in` (the other one
    // null), waited for; `count` gets the bytes moved. A read ends early on a
    // stop request. False with the error kept.
    bool Transfer(const std::uint8_t* out, std::uint8_t* in, unsigned long n, unsigned long limitMs,
                  unsigned long& count);

    void* m_handle;
    std::unique_ptr<Found> m_found;
    std::uint32_t m_baud = 0;  // speed of the line now, for the write and drain limits
    int m_error = 0;
    std::string m_errorText;
    std::string m_device;
};

}  // namespace tolvane
