#pragma once

#include <string>
#include <vector>

namespace tolvane {

// Files read by hand rather than through the device manager; tests point
// them at a folder of their own. (Windows reads none.)
struct DeviceRoots {
    // Holds console/active, the blank-separated names of the kernel consoles.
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

// Why a port did not open, for a person: from the OS error of the open and
// the device path ("" when "COM n" names no device). When access is denied
// it names the group that grants read and write on the device, or, when no
// group other than root would, who owns it and whom to ask.
std::string ExplainOpenFailure(int error, const std::string& device, int comNumber);

}  // namespace tolvane
