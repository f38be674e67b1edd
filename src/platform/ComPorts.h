#pragma once

#include <string>
#include <vector>

namespace tolvane {

// Files read by hand rather than through the device manager; tests point
// them at a folder of their own.
struct DeviceRoots {
    // Holds console/active, the blank-separated names of the kernel consoles.
    std::string sysTty = "/sys/class/tty";
};

// One tty device the system knows, as the device manager describes it.
struct SerialDeviceInfo {
    std::string name;     // kernel name: ttyUSB0, ttyACM1, ttyS0, ttyAMA0, tty1, ...
    std::string path;     // device node: /dev/ttyUSB0
    std::string byId;     // stable link /dev/serial/by-id/...; empty when there is none
    std::string driver;   // driver of the hardware behind it; empty for a virtual tty
    std::string vendor;   // adapter's maker, product name and serial number,
    std::string product;  // each empty when unknown
    std::string serial;
    bool usb = false;   // a USB adapter (USB serial converter or ACM modem)
    int uartType = -1;  // a serial-core port's `type` (0: no UART behind it); -1 when absent
};

// The devices that "COM 1", "COM 2", ... take, in that order, from what the
// system reports. Dropped: ttys with no hardware behind them (virtual
// consoles tty0..tty63, pseudo-terminals, /dev/tty, /dev/console),
// serial-core ports that report no UART (type 0), and the kernel consoles
// named in `consoles` (a console is opened only when TOLVANE_COMn names it).
// Order, so that a number keeps meaning the same adapter:
//   1. USB adapters with a stable by-id name, sorted by that name (it carries
//      maker, product and serial number, not the order of plugging in);
//   2. USB adapters without one (no device manager running), by device name;
//   3. on-board ttyS ports, in numeric order;
//   4. every other UART (ttyAMA, ttymxc, ttyO, ...), by device name.
// Names are compared as text with every run of digits taken as a number
// (ttyACM2 before ttyACM10 before ttyUSB0).
std::vector<SerialDeviceInfo> OrderComDevices(std::vector<SerialDeviceInfo> found,
                                              const std::vector<std::string>& consoles);

// Every tty the device manager knows outside the virtual device tree (so with
// hardware behind it), unfiltered otherwise and in no particular order.
std::vector<SerialDeviceInfo> ReadSerialDevices();

// Kernel names of the active consoles (e.g. {"tty0", "ttyS0"}); empty when
// the file cannot be read.
std::vector<std::string> ReadConsoleNames(const DeviceRoots& roots = {});

// The serial devices present, in "COM n" order, with what is known of each.
std::vector<SerialDeviceInfo> ListComDevices(const DeviceRoots& roots = {});

// The device paths of ListComDevices.
std::vector<std::string> ListSerialDevices(const DeviceRoots& roots = {});

// The device "COM n" opens (n from 1): the path in TOLVANE_COMn when that is
// set, else the n-th of `devices`; empty when there is none.
std::string ComDevicePath(int n, const std::vector<SerialDeviceInfo>& devices);
std::string ComDevicePath(int n, const DeviceRoots& roots = {});

// Lines for a person: the device "COM n" opens, its stable by-id name and
// the adapter (maker, product, serial number) when known; for a "COM n"
// without device, how to name one. `devices` as from ListComDevices.
std::string DescribeComPort(int n, const std::vector<SerialDeviceInfo>& devices);
std::string DescribeComPort(int n, const DeviceRoots& roots = {});

// Why a port did not open, for a person: from the OS error of the open and
// the device path ("" when "COM n" names no device). When access is denied
// it names the group that grants read and write on the device, or, when no
// group other than root would, who owns it and whom to ask.
std::string ExplainOpenFailure(int error, const std::string& device, int comNumber);

}  // namespace tolvane
