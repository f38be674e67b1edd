// "COM n" on Windows: the registry's serial ports and SetupAPI's descriptions.
#include "platform/ComPorts.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/UsbAdapters.h"
#include "platform/win32/FtdiRegistry.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WindowsHeader.h"
// After <windows.h>:
#include <setupapi.h>

namespace tolvane {

namespace {

// The class of serial and parallel ports in the device manager.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The number of "COM12", "\\.\COM12" or "\\.\com12"; 0 for any other name.
int ComNumberOf(const std::string& name) {
    std::string s = name;
    if (s.rfind("\\\\.\\", 0) == 0) {
        s = s.substr(4);
    }
    if (s.size() < 4 || (s[0] != 'C' && s[0] != 'c') || (s[1] != 'O' && s[1] != 'o') ||
        (s[2] != 'M' && s[2] != 'm')) {
        return 0;
    }
    int n = 0;
    for (std::size_t i = 3; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9' || n > 99999) {
            return 0;
        }
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

std::string DevicePathOf(int n) {
    return "\\\\.\\COM" + std::to_string(n);
}

// The COM numbers the serial drivers have announced now, ascending.
std::vector<int> PresentComNumbers() {
    std::vector<int> numbers;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return numbers;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameLen = 256;
        wchar_t data[64];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, valueName, &nameLen, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (r != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        const std::size_t chars = dataBytes / sizeof(wchar_t);
        std::wstring text(data, chars);
        while (!text.empty() && text.back() == L'\0') {
            text.pop_back();
        }
        if (const int n = ComNumberOf(win::Narrow(text)); n > 0) {
            numbers.push_back(n);
        }
    }
    RegCloseKey(key);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// What the device manager tells of the adapter behind COM n: its name
// ("USB Serial Port (COM3)") and its device id (USB\VID_10C4&PID_EA60\0001);
// each empty when the setup API does not tell.
struct PortAdapter {
    std::string friendlyName;
    std::string deviceId;
};

PortAdapter AdapterOf(int n) {
    PortAdapter found;
    const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return found;
    }
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    bool matched = false;
    for (DWORD i = 0; !matched && SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t portName[64] = {};
        DWORD bytes = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName),
                             &bytes) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(key);
        if (!named || ComNumberOf(win::Narrow(portName)) != n) {
            continue;
        }
        matched = true;
        wchar_t friendly[256] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendly),
                                              sizeof friendly - sizeof(wchar_t), nullptr)) {
            found.friendlyName = win::Narrow(friendly);
        }
        wchar_t id[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &dev, id, 511, nullptr)) {
            found.deviceId = win::Narrow(id);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The table's row for the adapter a device id names; nullptr when unknown.
const UsbAdapter* AdapterRow(const std::string& deviceId) {
    int vid = 0;
    int pid = 0;
    if (!ParseVidPid(deviceId, vid, pid)) {
        return nullptr;
    }
    return FindUsbAdapter(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
}

const char* Override(int n) {
    const std::string var = "TOLVANE_COM" + std::to_string(n);
    const char* set = std::getenv(var.c_str());
    return (set != nullptr && *set != '\0') ? set : nullptr;
}

// A TOLVANE_COMn that names a file path (a link to a device) which is not
// there now: the adapter it stands for is unplugged. "\\.\COMn" names are
// taken as given.
bool OverrideMissing(const char* named) {
    const std::string path = named;
    if (path.rfind("\\\\.\\", 0) == 0) {
        return false;
    }
    // Looked up in its folder, never opened: an open of a line could disturb
    // a load on it. (Wine also gives no attributes of a link to a terminal.)
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(win::Widen(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return true;
    }
    FindClose(search);
    return false;
}

}  // namespace

// Windows names its ports itself: the list is the ports present, and
// "COM n" is always \\.\COMn. `roots` belongs to the systems without names.
std::vector<std::string> ListSerialDevices(const DeviceRoots& /*roots*/) {
    std::vector<std::string> paths;
    for (const int n : PresentComNumbers()) {
        paths.push_back(DevicePathOf(n));
    }
    return paths;
}

std::string ComDevicePath(int n, const DeviceRoots& /*roots*/) {
    if (n < 1) {
        return {};
    }
    if (const char* set = Override(n)) {
        return set;
    }
    return DevicePathOf(n);
}

std::string DescribeComPort(int n, const DeviceRoots& roots) {
    const std::string path = ComDevicePath(n, roots);
    if (path.empty()) {
        return "No port is selected.";
    }
    std::string text = "COM " + std::to_string(n) + " opens " + path;
    if (Override(n) != nullptr) {
        text += " (from TOLVANE_COM" + std::to_string(n) + ")";
    }
    const int com = ComNumberOf(path);
    if (com == 0) {
        return text;
    }
    const auto present = PresentComNumbers();
    if (std::find(present.begin(), present.end(), com) == present.end()) {
        text += "\n(there is no COM" + std::to_string(com) +
                " on this computer now: the Device Manager lists the ports present)";
        return text;
    }
    const PortAdapter adapter = AdapterOf(com);
    if (!adapter.friendlyName.empty()) {
        text += "\nAdapter: " + adapter.friendlyName;
    }
    if (const UsbAdapter* row = AdapterRow(adapter.deviceId)) {
        text += '\n';
        text += ChipText(*row);
    }
    if (const int latency = win::ReadFtdiPortEntry(com).latencyMs; latency > kSlowLatencyMs) {
        text += '\n';
        text += SlowLatencyText(latency);
        text += ' ';
        text += win::kLowerLatency;
    }
    return text;
}

std::vector<PortDescription> DescribeComPorts(int count, const DeviceRoots& roots) {
    const auto present = PresentComNumbers();
    std::vector<PortDescription> ports;
    for (int n = 1; n <= count; ++n) {
        const char* named = Override(n);
        const bool absent = named != nullptr
                                ? OverrideMissing(named)
                                : std::find(present.begin(), present.end(), n) == present.end();
        ports.push_back({n, ComDevicePath(n, roots), DescribeComPort(n, roots), absent});
    }
    return ports;
}

std::string AdapterAdvice(const std::string& device, const DeviceRoots& /*roots*/) {
    return win::FtdiLatencyAdvice(device, win::ReadFtdiPortEntry(ComNumberOf(device)));
}

std::string ExplainOpenFailure(int error, const std::string& device, int comNumber) {
    if (device.empty()) {
        return comNumber < 1 ? "No port is selected."
                             : "No serial device for COM " + std::to_string(comNumber) + ".";
    }
    // A device named by its path is named by that alone.
    const std::string com = comNumber >= 1 ? " (COM " + std::to_string(comNumber) + ")" : "";
    switch (static_cast<DWORD>(error)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_NOT_READY:
            return "No such port: " + device + com +
                   ". Is the adapter plugged in? The Device Manager lists the ports present.";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return device +
                   " is busy: it is in use by another program. Close that program and try again.";
        case ERROR_INVALID_FUNCTION:
        case ERROR_INVALID_HANDLE:
        case ERROR_NOT_SUPPORTED:
            // The name opened but the settings could not be read: what Wine
            // gives for a mapping to a missing device, Windows for a file.
            return device +
                   " does not work as a serial port: its device is missing, or it is no "
                   "serial port.";
        default:
            return device + ": " + win::SystemErrorText(static_cast<unsigned long>(error));
    }
}

}  // namespace tolvane
