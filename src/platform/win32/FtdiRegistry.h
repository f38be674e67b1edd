// What the FTDI driver keeps of its ports in the registry.
#pragma once

// What the FTDI driver keeps about its ports in the registry, read only.

#include <string>

namespace tolvane::win {

// Where the FTDI bus driver lists its devices, under HKEY_LOCAL_MACHINE:
// <key>\<device>\<instance>\Device Parameters holds PortName ("COM7") and
// LatencyTimer (ms); <device> names the ids ("VID_0403+PID_6001+A1B2C3A").
inline constexpr const wchar_t* kFtdiBusKey = L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

struct FtdiPortEntry {
    int latencyMs = -1;     // -1: no FTDI device has that port, or it keeps no timer
    std::string deviceKey;  // the <device> key of the port; empty when none
};

// The entry whose PortName is COM `com`. The key is read under
// HKEY_CURRENT_USER instead when `underUser` is set (tests).
FtdiPortEntry ReadFtdiPortEntry(int com, const std::wstring& key = kFtdiBusKey,
                                bool underUser = false);

// How to lower the timer, by hand: the driver's own setting.
inline constexpr const char* kLowerLatency =
    "To lower it: Device Manager -> Ports (COM & LPT) -> the port -> Properties -> Port Settings "
    "-> Advanced -> Latency Timer (msec) = 1.";

// What a slow load's summary says of the adapter behind `device`, whose
// entry is `entry`: empty unless its timer is above 2 ms.
std::string FtdiLatencyAdvice(const std::string& device, const FtdiPortEntry& entry);

}  // namespace tolvane::win
