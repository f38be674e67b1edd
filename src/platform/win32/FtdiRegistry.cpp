// Reading the FTDI driver's registry keys: a port's latency timer.
#include "platform/win32/FtdiRegistry.h"

#include <vector>

#include "platform/UsbAdapters.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"

namespace tolvane::win {

namespace {

// Closes a registry key on every way out.
class Key {
  public:
    // Opens the key for reading only. On any failure the handle is set back to null, so the bool
    // test is false and the destructor closes nothing. Callers test the key before using get().
    Key(HKEY parent, const std::wstring& path) {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &m_key) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~Key() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return m_key != nullptr; }
    HKEY get() const { return m_key; }

  private:
    HKEY m_key = nullptr;
};

// Walks the subkeys by index until ERROR_NO_MORE_ITEMS. Any other failure, such as a name longer
// than 255 characters, skips that index and the loop goes on. On success `chars` holds the name's
// length without its terminator.
std::vector<std::wstring> SubkeysOf(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256;
        const LONG r = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (r == ERROR_SUCCESS) {
            names.emplace_back(name, chars);
        }
    }
    return names;
}

// The size passed is one character short of the zeroed buffer, so the last wchar_t stays zero and
// the result is terminated even if the stored value is not. A value that is missing, not REG_SZ,
// or longer than 63 characters gives an empty string.
std::wstring TextValue(HKEY key, const wchar_t* name) {
    wchar_t data[64] = {};
    DWORD bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return data;
}

// Gives -1 for a value that is missing, not REG_DWORD, or above 255. That is the same -1 that
// FtdiPortEntry uses for "no timer".
int NumberValue(HKEY key, const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || value > 255) {
        return -1;
    }
    return static_cast<int>(value);
}

}  // namespace

// Searches two levels, <device>\<instance>\Device Parameters, and compares PortName with "COM<n>"
// ignoring case, so com 7 matches "com7". The first match wins. Its deviceKey is set even when its
// LatencyTimer is unreadable, in which case latencyMs stays -1.
FtdiPortEntry ReadFtdiPortEntry(int com, const std::wstring& key, bool underUser) {
    FtdiPortEntry entry;
    const Key bus(underUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key);
    if (!bus || com < 1) {
        return entry;
    }
    const std::wstring portName = L"COM" + std::to_wstring(com);
    for (const std::wstring& device : SubkeysOf(bus.get())) {
        const Key deviceKey(bus.get(), device);
        if (!deviceKey) {
            continue;
        }
        for (const std::wstring& instance : SubkeysOf(deviceKey.get())) {
            const Key params(deviceKey.get(), instance + L"\\Device Parameters");
            if (!params ||
                _wcsicmp(TextValue(params.get(), L"PortName").c_str(), portName.c_str()) != 0) {
                continue;
            }
            entry.latencyMs = NumberValue(params.get(), L"LatencyTimer");
            entry.deviceKey = Narrow(device);
            return entry;
        }
    }
    return entry;
}

// A missing entry (-1) also gives empty text. The chip name stays "FTDI" unless the device key
// parses to a VID/PID pair found in the adapter table. For example, a 16 ms timer on COM7 gives
// "COM7: the FTDI adapter holds each received byte up to 16 ms (its latency timer)." followed by
// the hint.
std::string FtdiLatencyAdvice(const std::string& device, const FtdiPortEntry& entry) {
    if (entry.latencyMs <= kSlowLatencyMs) {
        return {};
    }
    std::string chip = "FTDI";
    int vid = 0;
    int pid = 0;
    if (ParseVidPid(entry.deviceKey, vid, pid)) {
        if (const UsbAdapter* row =
                FindUsbAdapter(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid))) {
            chip = row->chip;
        }
    }
    return device + ": the " + chip + " adapter holds each received byte up to " +
           std::to_string(entry.latencyMs) + " ms (its latency timer). " + kLowerLatency;
}

}  // namespace tolvane::win
