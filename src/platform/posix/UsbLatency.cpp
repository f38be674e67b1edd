// What sysfs tells of a USB serial adapter: its ids and the latency timer of
// the FTDI driver, and what the loader's request for low latency did to it.

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/UsbAdapters.h"
#include "platform/posix/SerialDevices.h"

namespace tolvane {

namespace {

// A udev rule, quoted in the advice below, that sets latency_timer to 1 each time a usb-serial
// device bound to ftdi_sio is added, so the low value stays after the adapter is plugged in again.
constexpr const char* kUdevRule =
    R"(ACTION=="add", SUBSYSTEM=="usb-serial", DRIVER=="ftdi_sio", ATTR{latency_timer}="1")";

// Empty when the file cannot be opened or holds nothing; sysfs attributes read here are one line
// each.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// What the last open of each tty did to its timer: (before, after).
struct LowLatencyRecord {
    // Guards byTty, since opens and advice can come from different threads.
    std::mutex lock;
    // Keyed by tty name such as "ttyUSB0"; the pair is the timer in ms before and after the
    // loader's request.
    std::map<std::string, std::pair<int, int>> byTty;
};

// A function-local static is built once on first use, and C++ makes that first construction
// thread-safe.
LowLatencyRecord& Record() {
    static LowLatencyRecord record;
    return record;
}

// Only text for the user to run: it writes 1 into the tty's latency_timer with root rights;
// nothing here runs it.
std::string RootCommand(const std::string& ttyName) {
    return "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + ttyName + "/latency_timer";
}

}  // namespace

// realpath follows links to the real node, and only a node directly in /dev is taken:
// "/dev/ttyUSB0" gives "ttyUSB0", while "/dev/pts/3" or an unresolvable path gives empty.
std::string TtyNameOf(const std::string& devicePath) {
    char* real = realpath(devicePath.c_str(), nullptr);
    if (real == nullptr) {
        return {};
    }
    const std::string resolved = real;
    // realpath with a null buffer allocates the result with malloc, so it is freed here after the
    // copy.
    std::free(real);
    constexpr std::string_view kDev = "/dev/";
    if (resolved.size() <= kDev.size() || resolved.compare(0, kDev.size(), kDev) != 0 ||
        resolved.find('/', kDev.size()) != std::string::npos) {
        return {};
    }
    return resolved.substr(kDev.size());
}

int ReadLatencyTimerMs(const std::string& ttyName, const DeviceRoots& roots) {
    if (ttyName.empty()) {
        return -1;
    }
    const std::string text = FirstLine(roots.sysTty + "/" + ttyName + "/device/latency_timer");
    // Only one to four decimal digits pass, so stoi cannot throw: "16" gives 16, while "", "-1" or
    // "16ms" give -1.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoi(text);
}

bool ReadUsbIds(const std::string& ttyName, const DeviceRoots& roots, int& vendorId,
                int& productId) {
    if (ttyName.empty()) {
        return false;
    }
    // The port's device, its interface, the USB device: the ids are on the
    // USB device, one or two folders above the tty's device.
    std::string folder = roots.sysTty + "/" + ttyName + "/device";
    // Looks in device, device/.., up to three levels above, and the first folder where both ids
    // parse wins.
    for (int up = 0; up < 4; ++up, folder += "/..") {
        const int vid = ParseUsbId(FirstLine(folder + "/idVendor"));
        const int pid = ParseUsbId(FirstLine(folder + "/idProduct"));
        if (vid >= 0 && pid >= 0) {
            vendorId = vid;
            productId = pid;
            return true;
        }
    }
    return false;
}

void NoteLowLatencyRequest(const std::string& ttyName, int beforeMs, int afterMs) {
    LowLatencyRecord& r = Record();
    const std::lock_guard<std::mutex> hold(r.lock);
    // A later open of the same tty replaces the earlier record.
    r.byTty[ttyName] = {beforeMs, afterMs};
}

bool LastLowLatencyRequest(const std::string& ttyName, int& beforeMs, int& afterMs) {
    LowLatencyRecord& r = Record();
    const std::lock_guard<std::mutex> hold(r.lock);
    const auto it = r.byTty.find(ttyName);
    if (it == r.byTty.end()) {
        return false;
    }
    beforeMs = it->second.first;
    afterMs = it->second.second;
    return true;
}

std::string LatencyDescription(const std::string& ttyName, const DeviceRoots& roots) {
    const int now = ReadLatencyTimerMs(ttyName, roots);
    // An empty string means there is nothing to report.
    if (now <= kSlowLatencyMs) {
        return {};
    }
    int before = 0;
    int after = 0;
    // With no record, the loader has not opened this tty in this process, so the advice is about
    // the adapter's default.
    if (!LastLowLatencyRequest(ttyName, before, after)) {
        return SlowLatencyText(now) +
               " The loader asks the driver for 1 ms while it holds the port; to make 1 ms the "
               "adapter's default, add the udev rule " +
               kUdevRule;
    }
    // The request took effect, e.g. "Latency timer: 16 ms, 1 ms while the loader holds the port."
    if (after <= kSlowLatencyMs) {
        return "Latency timer: " + std::to_string(now) + " ms, " + std::to_string(after) +
               " ms while the loader holds the port.";
    }
    return SlowLatencyText(now) + " The driver kept " + std::to_string(after) +
           " ms when the loader asked for low latency; lower it with " + RootCommand(ttyName) +
           ", or for good with the udev rule " + kUdevRule;
}

std::string AdapterAdvice(const std::string& device, const DeviceRoots& roots) {
    return AdapterAdvice(device, TtyNameOf(device), roots);
}

std::string AdapterAdvice(const std::string& device, const std::string& name,
                          const DeviceRoots& roots) {
    if (name.empty()) {
        return {};
    }
    int before = 0;
    int during = 0;
    // After an open, the value in force while the loader held the port is judged; otherwise the
    // timer read now.
    const bool opened = LastLowLatencyRequest(name, before, during);
    if (!opened) {
        during = ReadLatencyTimerMs(name, roots);
    }
    if (during <= kSlowLatencyMs) {
        return {};
    }
    // Kept when the ids cannot be read or the table has no row for them.
    std::string chip = "USB serial adapter";
    int vid = 0;
    int pid = 0;
    if (ReadUsbIds(name, roots, vid, pid)) {
        if (const UsbAdapter* row =
                FindUsbAdapter(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid))) {
            chip = std::string(row->chip) + " adapter";
        }
    }
    const std::string ms = std::to_string(during) + " ms (its latency timer). ";
    // After an open, the past tense, and the root command, since the driver refused the request.
    if (opened) {
        return device + ": the " + chip + " held each received byte up to " + ms +
               "The driver did not take the loader's request for low latency; lower it with " +
               RootCommand(name) + ", or for good with the udev rule " + kUdevRule;
    }
    return device + ": the " + chip + " holds each received byte up to " + ms +
           "The loader asks the driver for 1 ms while it holds the port; to make 1 ms the "
           "adapter's default, add the udev rule " +
           kUdevRule;
}

}  // namespace tolvane
