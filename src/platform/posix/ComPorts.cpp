// "COM n" on Linux: the serial devices found through udev and sysfs, in a stable order.
#include <libudev.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/UsbAdapters.h"
#include "platform/posix/Accounts.h"
#include "platform/posix/OsErrorText.h"
#include "platform/posix/SerialDevices.h"

namespace tolvane {

namespace {

// Prefix of the udev links whose names stay the same across replugging; Describe keeps the first
// such link as byId.
constexpr std::string_view kById = "/dev/serial/by-id/";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Empty text is not a number here, so "tty" or "ttyS" alone never counts as a console or an
// on-board port.
bool IsDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// Text order with every run of digits taken as a number: ttyS2 before
// ttyS10, ttyACM10 before ttyUSB0; names that differ only in leading zeros
// fall back to plain text order.
bool NaturalLess(std::string_view a, std::string_view b) {
    // i and j advance on their own because leading zeros can make two equal numbers differ in
    // length.
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const size_t endA = std::find_if_not(a.begin() + i, a.end(), IsDigit) - a.begin();
            const size_t endB = std::find_if_not(b.begin() + j, b.end(), IsDigit) - b.begin();
            std::string_view numA = a.substr(i, endA - i);
            std::string_view numB = b.substr(j, endB - j);
            // Leading zeros are stripped so that numbers of equal value compare equal, e.g. "007"
            // and "7"; a lone "0" is kept.
            while (numA.size() > 1 && numA.front() == '0') {
                numA.remove_prefix(1);
            }
            while (numB.size() > 1 && numB.front() == '0') {
                numB.remove_prefix(1);
            }
            // With no leading zeros, the shorter digit run is the smaller number: "2" before "10".
            if (numA.size() != numB.size()) {
                return numA.size() < numB.size();
            }
            if (numA != numB) {
                return numA < numB;
            }
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) {
                return a[i] < b[j];
            }
            ++i;
            ++j;
        }
    }
    // One name ran out first: the one that ended is the smaller, so "ttyS1" comes before "ttyS1a".
    if (i < a.size() || j < b.size()) {
        return i == a.size();
    }
    // Everything compared equal by value, as "a01" and "a1": plain text order decides ("a01"
    // first), keeping the order strict.
    return a < b;
}

// tty0 .. tty63: the virtual consoles.
bool IsVirtualConsole(std::string_view name) {
    return name.size() > 3 && name.substr(0, 3) == "tty" && IsDigits(name.substr(3));
}

bool IsOnBoard8250(std::string_view name) {
    return name.size() > 4 && name.substr(0, 4) == "ttyS" && IsDigits(name.substr(4));
}

// Sort rank: 0 USB with a stable by-id name, 1 USB without one, 2 on-board ttyS ports, 3 anything
// else.
int Group(const SerialDeviceInfo& d) {
    if (d.usb) {
        return d.byId.empty() ? 1 : 0;
    }
    return IsOnBoard8250(d.name) ? 2 : 3;
}

// udev and sysfs may return null or values ending in a newline; both become plain text.
std::string Trimmed(const char* value) {
    std::string s = value != nullptr ? value : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// ---- libudev reader ------------------------------------------------------

struct UdevUnref {
    // One deleter type with an overload for each udev handle, so each unique_ptr releases its
    // handle with the matching unref call.
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using DevicePtr = std::unique_ptr<udev_device, UdevUnref>;

std::string Property(udev_device* d, const char* key) {
    return Trimmed(udev_device_get_property_value(d, key));
}

std::string Attribute(udev_device* d, const char* key) {
    // Guards a null device so that lookups on an absent USB parent give empty text.
    return d != nullptr ? Trimmed(udev_device_get_sysattr_value(d, key)) : std::string();
}

// Every candidate is computed before the call; the first non-empty one wins.
std::string FirstOf(std::initializer_list<std::string> values) {
    for (const auto& v : values) {
        if (!v.empty()) {
            return v;
        }
    }
    return {};
}

// The driver of the nearest device above the tty that has one, passing over
// the serial core's own port and controller devices.
std::string DriverOf(udev_device* tty) {
    // The parents udev returns belong to the child device, so they are walked without being
    // released.
    for (udev_device* p = udev_device_get_parent(tty); p != nullptr;
         p = udev_device_get_parent(p)) {
        const char* subsystem = udev_device_get_subsystem(p);
        if (subsystem != nullptr && std::strcmp(subsystem, "serial-base") == 0) {
            continue;
        }
        if (const char* driver = udev_device_get_driver(p)) {
            return driver;
        }
    }
    return {};
}

// Fills the record in stages; a tty with no driver above it keeps only name and path, and
// OrderComDevices later drops it.
SerialDeviceInfo Describe(udev_device* dev) {
    SerialDeviceInfo info;
    info.name = Trimmed(udev_device_get_sysname(dev));
    info.path = Trimmed(udev_device_get_devnode(dev));
    info.driver = DriverOf(dev);
    if (info.driver.empty()) {
        return info;  // a virtual tty: nothing more to learn
    }
    for (udev_list_entry* link = udev_device_get_devlinks_list_entry(dev); link != nullptr;
         link = udev_list_entry_get_next(link)) {
        const std::string_view name = udev_list_entry_get_name(link);
        if (name.substr(0, kById.size()) == kById) {
            info.byId = std::string(name);
            break;
        }
    }
    const std::string type = Attribute(dev, "type");
    // Only short digit strings are converted, so atoi stays within int range; anything else leaves
    // uartType as it was.
    if (IsDigits(type) && type.size() < 6) {
        info.uartType = std::atoi(type.c_str());
    }
    // The USB device parent belongs to dev, so it is not wrapped in a DevicePtr.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
    info.usb = usb != nullptr;
    if (info.usb) {
        // The device database's names first; the adapter's own strings when the
        // database has none (or no device manager keeps one). The adapter's
        // product string is preferred to ID_MODEL, which has its blanks
        // replaced by underscores.
        info.vendor = FirstOf({Property(dev, "ID_VENDOR_FROM_DATABASE"),
                               Attribute(usb, "manufacturer"), Property(dev, "ID_VENDOR")});
        info.product = FirstOf({Attribute(usb, "product"), Property(dev, "ID_MODEL_FROM_DATABASE"),
                                Property(dev, "ID_MODEL")});
        info.serial = FirstOf({Property(dev, "ID_SERIAL_SHORT"), Attribute(usb, "serial")});
        // Either id is -1 when its attribute is missing or malformed; AdapterRow then skips the
        // table lookup.
        info.vendorId = ParseUsbId(Attribute(usb, "idVendor"));
        info.productId = ParseUsbId(Attribute(usb, "idProduct"));
    }
    return info;
}

// ---- descriptions ----------------------------------------------------------

std::string ComVariable(int n) {
    return "TOLVANE_COM" + std::to_string(n);
}

std::string FromEnvironment(int n) {
    const char* set = std::getenv(ComVariable(n).c_str());
    return set != nullptr ? set : "";
}

// Counts calls to ReadSerialDevices, failed ones included, because it rises before udev is
// touched.
std::atomic<unsigned> g_deviceScans{0};

// The table's row for a USB adapter; nullptr when the table does not know it.
const UsbAdapter* AdapterRow(const SerialDeviceInfo& d) {
    if (!d.usb) {
        return nullptr;
    }
    // Negative ids come from unparsable attributes and must not be cast to 16 bits.
    if (d.vendorId >= 0 && d.productId >= 0) {
        if (const UsbAdapter* row = FindUsbAdapter(static_cast<std::uint16_t>(d.vendorId),
                                                   static_cast<std::uint16_t>(d.productId))) {
            return row;
        }
    }
    // A port the table does not know, served by the cdc_acm driver, is still described as a
    // communications class adapter.
    return d.driver == "cdc_acm" ? &CdcAcmAdapter() : nullptr;
}

std::string NoDeviceText(int n) {
    return "No serial device for COM " + std::to_string(n) +
           ". Plug in a USB serial adapter, or set " + ComVariable(n) +
           "=/dev/ttyUSB0 (any serial device path) before starting.";
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The record of `devices` that `path` names: its device node, its by-id name,
// or any other link that resolves to its node.
const SerialDeviceInfo* FindDevice(const std::string& path,
                                   const std::vector<SerialDeviceInfo>& devices) {
    std::string resolved;
    // realpath allocates the result with malloc, so it is freed here; a path that does not resolve
    // leaves resolved empty.
    if (char* real = realpath(path.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    for (const auto& d : devices) {
        // A match on the node, on the by-id name, or on where any other link resolves to, so
        // /dev/serial/by-path names find their device too.
        if (d.path == path || (!d.byId.empty() && d.byId == path) ||
            (!resolved.empty() && d.path == resolved)) {
            return &d;
        }
    }
    return nullptr;
}

std::string ModeText(mode_t mode) {
    char text[8];
    // Only the permission bits are shown: a character device with mode 020660 prints "0660".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string UserName(uid_t uid) {
    std::string name = UserNameOf(uid);
    return name.empty() ? std::to_string(uid) : name;
}

std::string GroupName(gid_t gid) {
    std::string name = GroupNameOf(gid);
    return name.empty() ? std::to_string(gid) : name;
}

std::string PermissionAdvice(const std::string& device) {
    std::string text = "Permission denied: " + device + ".";
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) {
        return text;
    }
    // Group advice needs the group to have both read and write, a group other than root (gid 0),
    // and a name the group database knows; with mode 0660 and a named group such as dialout the
    // user is told to join it, but 0600 or 0640 falls through.
    const bool groupReadWrite = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (const std::string name = GroupNameOf(st.st_gid);
        groupReadWrite && st.st_gid != 0 && !name.empty()) {
        return text + " Add your user to the " + name + " group (sudo usermod -aG " + name +
               " $USER), then log in again.";
    }
    // Joining a group would not help (or would mean joining root): say who
    // holds the device and leave the remedy to whoever runs the machine.
    return text + " It belongs to user " + UserName(st.st_uid) + " and group " +
           GroupName(st.st_gid) + " with mode " + ModeText(st.st_mode) +
           "; no group other than root may read and write it. Ask the administrator for access, "
           "e.g. a udev rule that gives the device the group dialout and mode 0660.";
}

}  // namespace

std::vector<SerialDeviceInfo> OrderComDevices(std::vector<SerialDeviceInfo> found,
                                              const std::vector<std::string>& consoles) {
    // Dropped: ttys with no driver (virtual), devices without a node, virtual consoles, devices
    // whose type attribute reads 0, and any tty named as an active console.
    std::erase_if(found, [&](const SerialDeviceInfo& d) {
        return d.driver.empty() || d.path.empty() || IsVirtualConsole(d.name) || d.uartType == 0 ||
               std::find(consoles.begin(), consoles.end(), d.name) != consoles.end();
    });
    std::sort(found.begin(), found.end(), [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) {
        const int ga = Group(a);
        const int gb = Group(b);
        if (ga != gb) {
            return ga < gb;
        }
        // Within rank 0 the stable by-id names decide, so numbering does not follow the order in
        // which adapters were plugged in; equal by-id names fall back to the tty name.
        if (ga == 0 && a.byId != b.byId) {
            return NaturalLess(a.byId, b.byId);
        }
        return NaturalLess(a.name, b.name);
    });
    return found;
}

unsigned DeviceScanCount() {
    return g_deviceScans.load();
}

std::vector<SerialDeviceInfo> ReadSerialDevices() {
    // The device manager's library is not safe for two threads at once, and
    // a bench looks up several ports together.
    static std::mutex s_udev;
    // Held for the whole scan, so concurrent calls run one after another.
    const std::lock_guard<std::mutex> hold(s_udev);
    ++g_deviceScans;
    std::vector<SerialDeviceInfo> found;
    const UdevPtr u(udev_new());
    if (!u) {
        return found;
    }
    const EnumeratePtr e(udev_enumerate_new(u.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(e.get()) < 0) {
        return found;
    }
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(e.get()); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
        const char* syspath = udev_list_entry_get_name(entry);
        // Virtual ttys are skipped by path before a device object is made.
        if (std::strstr(syspath, "/devices/virtual/") != nullptr) {
            continue;
        }
        const DevicePtr dev(udev_device_new_from_syspath(u.get(), syspath));
        if (dev) {
            found.push_back(Describe(dev.get()));
        }
    }
    return found;
}

std::vector<std::string> ReadConsoleNames(const DeviceRoots& roots) {
    std::ifstream in(roots.sysTty + "/console/active");
    std::vector<std::string> names;
    std::string name;
    // Reads the names separated by whitespace, so one line may name several consoles; a missing
    // file gives an empty list.
    while (in >> name) {
        names.push_back(name);
    }
    return names;
}

std::vector<SerialDeviceInfo> ListComDevices(const DeviceRoots& roots) {
    return OrderComDevices(ReadSerialDevices(), ReadConsoleNames(roots));
}

std::vector<std::string> ListSerialDevices(const DeviceRoots& roots) {
    std::vector<std::string> paths;
    for (auto& d : ListComDevices(roots)) {
        paths.push_back(std::move(d.path));
    }
    return paths;
}

// n is 1-based: with three devices, COM 2 is devices[1] and COM 4 is empty. A TOLVANE_COMn
// variable overrides the list, even when the list is empty.
std::string ComDevicePath(int n, const std::vector<SerialDeviceInfo>& devices) {
    if (n < 1) {
        return {};
    }
    if (std::string set = FromEnvironment(n); !set.empty()) {
        return set;
    }
    if (static_cast<size_t>(n) <= devices.size()) {
        return devices[static_cast<size_t>(n) - 1].path;
    }
    return {};
}

std::string ComDevicePath(int n, const DeviceRoots& roots) {
    if (n < 1) {
        return {};
    }
    // The variable is checked before ListComDevices so a named port needs no udev scan.
    if (std::string set = FromEnvironment(n); !set.empty()) {
        return set;
    }
    return ComDevicePath(n, ListComDevices(roots));
}

std::string DescribeComPort(int n, const std::vector<SerialDeviceInfo>& devices,
                            const DeviceRoots& roots) {
    // The description is built from the same list that chose the path, so the two always agree.
    const std::string path = ComDevicePath(n, devices);
    if (path.empty()) {
        return NoDeviceText(n);
    }
    std::string text = "COM " + std::to_string(n) + " opens " + path;
    if (!FromEnvironment(n).empty()) {
        text += " (from " + ComVariable(n) + ")";
    }
    // Nothing more is added when the path matches no record, for example a variable naming a
    // device udev does not list.
    if (const SerialDeviceInfo* d = FindDevice(path, devices)) {
        if (d->path != path) {
            text += "\nDevice: " + d->path;
        }
        if (!d->byId.empty() && d->byId != path) {
            text += "\nStable name: " + d->byId;
        }
        std::string adapter = d->vendor;
        if (!d->product.empty()) {
            adapter += (adapter.empty() ? "" : " ") + d->product;
        }
        if (!adapter.empty()) {
            text += (d->usb ? "\nUSB adapter: " : "\nAdapter: ") + adapter;
        }
        if (!d->serial.empty()) {
            text += "\nSerial number: " + d->serial;
        }
        if (!d->driver.empty()) {
            text += "\nDriver: " + d->driver;
        }
        if (const UsbAdapter* row = AdapterRow(*d)) {
            text += "\n" + ChipText(*row);
        }
        if (d->usb) {
            if (const std::string latency = LatencyDescription(d->name, roots); !latency.empty()) {
                text += "\n" + latency;
            }
        }
    }
    // The path may come from a variable or an earlier scan, so the device's presence is checked
    // now.
    if (!Exists(path)) {
        text += "\n(the device is not present now)";
    }
    return text;
}

std::string DescribeComPort(int n, const DeviceRoots& roots) {
    // Described from the unfiltered scan, so a device that ordering would drop, such as a console,
    // still gets its details.
    if (n >= 1 && !FromEnvironment(n).empty()) {
        // A named device is described with whatever the system knows of it,
        // console included.
        return DescribeComPort(n, ReadSerialDevices(), roots);
    }
    return DescribeComPort(n, ListComDevices(roots), roots);
}

std::vector<PortDescription> DescribeComPorts(int count, const DeviceRoots& roots) {
    // One scan serves every port, so DeviceScanCount rises by one per call whatever count is; the
    // filtered list is derived from that same scan.
    const std::vector<SerialDeviceInfo> all = ReadSerialDevices();
    const std::vector<SerialDeviceInfo> ordered = OrderComDevices(all, ReadConsoleNames(roots));
    std::vector<PortDescription> ports;
    for (int n = 1; n <= count; ++n) {
        // As DescribeComPort(n): a named device with whatever the system knows of it.
        const bool named = !FromEnvironment(n).empty();
        // The path always comes from the ordered list (or the variable), and absent marks a COM
        // number with no device.
        std::string device = ComDevicePath(n, ordered);
        const bool absent = device.empty();
        ports.push_back(
            {n, std::move(device), DescribeComPort(n, named ? all : ordered, roots), absent});
    }
    return ports;
}

// A comNumber below 1 means the device was named by path, so no "(COM n)" is added to the texts.
std::string ExplainOpenFailure(int error, const std::string& device, int comNumber) {
    // A device named by its path is named by that alone.
    const std::string com = comNumber >= 1 ? " (COM " + std::to_string(comNumber) + ")" : "";
    // With no device the error code is ignored: either nothing was chosen or the COM number has no
    // device.
    if (device.empty()) {
        if (comNumber < 1) {
            return "No port is selected.";
        }
        return NoDeviceText(comNumber);
    }
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "No such device: " + device + com + ". Is the adapter plugged in?";
        case EACCES:
        case EPERM:
            // Permission texts look at the device's owner, group and mode to pick their advice.
            return PermissionAdvice(device);
        case EBUSY:
        case EWOULDBLOCK:
            return device +
                   " is busy: it is in use by another program. Close that program and try again.";
        case ENOTTY:
            return device + " is not a serial device.";
        default:
            return device + ": " + OsErrorText(error);
    }
}

}  // namespace tolvane
