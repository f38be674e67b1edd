// "COM n": the device each names, their descriptions, and why a port did not open.
#pragma once

#include <string>
#include <vector>

namespace tolvane {

// Files read by hand rather than through the device manager; tests point
// them at a folder of their own. (Windows reads none.)
struct DeviceRoots {
    // Holds console/active, the blank-separated names of the kernel consoles,
    // and for each tty <name>/device/: the adapter's latency_timer (ms) and,
    // in the folder itself or one of the three above it, the USB idVendor and
    // idProduct.
    std::string sysTty = "/sys/class/tty";
};

// The devices present, in "COM n" order: the device paths "COM 1", "COM 2",
// ... open (the kernel console never among them).
std::vector<std::string> ListSerialDevices(const DeviceRoots& roots = {});

// The device "COM n" opens (n from 1): the path in TOLVANE_COMn when that is
// set, else the n-th device present; empty when there is none.
std::string ComDevicePath(int n, const DeviceRoots& roots = {});

// Lines for a person: the device "COM n" opens, its stable by-id name and
// the adapter (maker, product, serial number) when known; for a "COM n"
// without device, how to name one.
std::string DescribeComPort(int n, const DeviceRoots& roots = {});

// "COM 1" to "COM count" described as DescribeComPort does, from one look at
// the system: `device` is what ComDevicePath gives (empty: none).
struct PortDescription {
    int n = 0;
    std::string device;
    std::string text;
    // Nothing is there: no device was found or named for it (on Windows: no
    // COMn is present and TOLVANE_COMn names none).
    bool absent = false;
};
std::vector<PortDescription> DescribeComPorts(int count, const DeviceRoots& roots = {});

// What a person could change about the adapter behind `device` to make loads
// faster, for the summary of a load that ran slower than the line allows:
// a latency timer above 2 ms, and how to lower it. Empty when there is
// nothing to say. Reads only that one device's entries, never a scan.
std::string AdapterAdvice(const std::string& device, const DeviceRoots& roots = {});

// Why a port did not open, for a person: from the OS error of the open and
// the device path ("" when "COM n" names no device); comNumber 0 when the
// device was named by its path rather than as "COM n". When access is denied
// it names the group that grants read and write on the device, or, when no
// group other than root would, who owns it and whom to ask.
std::string ExplainOpenFailure(int error, const std::string& device, int comNumber);

// The one name of the device `path` opens, so that two names of one device
// (a path and a link to it, "COM n" and the device it maps to) compare
// equal: the path with every link resolved; `path` itself when it does not
// resolve. On Windows the name without a leading \\.\ and in upper case.
std::string CanonicalDevicePath(const std::string& path);

}  // namespace tolvane
