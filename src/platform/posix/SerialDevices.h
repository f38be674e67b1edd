// The serial devices as Linux's udev and sysfs describe them (this system only).
#pragma once

// The serial devices as Linux's device manager and sysfs describe them: what
// "COM n" is chosen from on Linux. The interface every platform shares is
// platform/ComPorts.h.

#include <string>
#include <vector>

#include "platform/ComPorts.h"

namespace tolvane {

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
    int vendorId = -1;  // its USB vendor and product id; -1 when unknown
    int productId = -1;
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

// How many times this process has asked the device manager for every tty
// (ReadSerialDevices): the cost that a window without tooltips and a port
// named by its path must not pay.
unsigned DeviceScanCount();

// Kernel names of the active consoles (e.g. {"tty0", "ttyS0"}); empty when
// the file cannot be read.
std::vector<std::string> ReadConsoleNames(const DeviceRoots& roots = {});

// The serial devices present, in "COM n" order, with what is known of each.
std::vector<SerialDeviceInfo> ListComDevices(const DeviceRoots& roots = {});

// "COM n" and its description from a list already read (ListComDevices).
std::string ComDevicePath(int n, const std::vector<SerialDeviceInfo>& devices);
std::string DescribeComPort(int n, const std::vector<SerialDeviceInfo>& devices,
                            const DeviceRoots& roots = {});

// ---- USB adapters in sysfs ----

// The kernel name of the tty a device path leads to (/dev/serial/by-id/... ->
// ttyUSB0); empty when the path resolves to nothing under /dev.
std::string TtyNameOf(const std::string& devicePath);
// The adapter's latency timer in ms (the FTDI driver's latency_timer); -1
// when the tty has none.
int ReadLatencyTimerMs(const std::string& ttyName, const DeviceRoots& roots = {});
// The USB vendor and product id of the adapter behind a tty; false when it
// is no USB device.
bool ReadUsbIds(const std::string& ttyName, const DeviceRoots& roots, int& vendorId,
                int& productId);

// What the last open in this process did to a tty's latency timer: the
// timer before low latency was asked for and after. The port records it;
// the descriptions and the advice read it, so that they tell what the
// adapter did under the loader rather than what it does at rest.
void NoteLowLatencyRequest(const std::string& ttyName, int beforeMs, int afterMs);
bool LastLowLatencyRequest(const std::string& ttyName, int& beforeMs, int& afterMs);

// The latency line of a tty's description ("" when its timer is 2 ms or
// less or it has none), and the advice for a load's summary.
std::string LatencyDescription(const std::string& ttyName, const DeviceRoots& roots = {});
// AdapterAdvice for `device`, which leads to the tty `ttyName`.
std::string AdapterAdvice(const std::string& device, const std::string& ttyName,
                          const DeviceRoots& roots);

}  // namespace tolvane
