// A port wrapped to trace every operation (--trace).
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "platform/SerialPort.h"

namespace tolvane {

// Passes every operation to another port and writes a timestamped hex line
// for every request sent and every reply read to `out` (standard error).
class TracingPort final : public SerialPort {
  public:
    // `prefix` begins every line (a bench names the port there).
    TracingPort(SerialPort& inner, std::FILE* out, std::string prefix = {})
        : m_inner(inner), m_out(out), m_prefix(std::move(prefix)) {}

    // True when TOLVANE_TRACE asks for a trace (set and not "0").
    static bool Wanted();

    bool Open(const std::string& device) override;
    bool IsOpen() const override { return m_inner.IsOpen(); }
    void Close() override;
    bool GetState(LineSettings& settings) override { return m_inner.GetState(settings); }
    bool SetState(const LineSettings& settings) override;
    void PurgeRx() override { m_inner.PurgeRx(); }
    bool CtsHold() override { return m_inner.CtsHold(); }
    int Write(const std::uint8_t* data, int n) override;
    bool WaitTxEmpty(std::uint32_t timeoutMs) override { return m_inner.WaitTxEmpty(timeoutMs); }
    bool Flush(std::uint32_t timeoutMs) override { return m_inner.Flush(timeoutMs); }
    int Read(std::uint8_t* data, int n, std::uint32_t timeoutMs) override;
    int ErrorNumber() const override { return m_inner.ErrorNumber(); }
    const std::string& ErrorText() const override { return m_inner.ErrorText(); }
    const std::string& DevicePath() const override { return m_inner.DevicePath(); }

  private:
    // Writes one line without ever blocking or raising a signal; a line the
    // reader cannot take now is dropped.
    void Emit(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Line(const char* direction, const std::uint8_t* data, int n, const std::string& note);

    SerialPort& m_inner;
    std::FILE* m_out;
    std::string m_prefix;
};

}  // namespace tolvane
