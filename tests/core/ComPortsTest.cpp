/*
 * Tests the POSIX serial-device layer: how found devices are filtered and ordered into COM ports,
 * how consoles are read, how TOLVANE_COMn overrides the pick, and what the COM tooltip and the USB
 * latency advice say. Usb, Uart and Virtual build SerialDeviceInfo records by hand. FakeUsbTty
 * builds a small sysfs-like tree in a temporary folder, and DeviceRoots points the readers at it.
 * One test walks the machine's real /sys/class/tty instead. Tests unset the TOLVANE_COMn variables
 * they touch, and because NoteLowLatencyRequest leaves a record per tty name, each advice case
 * uses its own name.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include "platform/posix/SerialDevices.h"
#include "support/ImageFiles.h"

namespace tolvane {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Names(const std::vector<SerialDeviceInfo>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) {
        names.push_back(d.name);
    }
    return names;
}

// Builds a USB adapter record: names starting with ttyACM get the driver cdc_acm, all others
// ftdi_sio. A given byId becomes a path under /dev/serial/by-id, and the adapters that have one
// come first in the expected order.
SerialDeviceInfo Usb(const std::string& name, const std::string& byId = "") {
    SerialDeviceInfo d;
    d.name = name;
    d.path = "/dev/" + name;
    d.byId = byId.empty() ? "" : "/dev/serial/by-id/" + byId;
    d.driver = name.rfind("ttyACM", 0) == 0 ? "cdc_acm" : "ftdi_sio";
    d.usb = true;
    return d;
}

// type is the UART type as sysfs gives it; the rows with 0 have no UART behind them and are
// expected to be left out.
SerialDeviceInfo Uart(const std::string& name, const std::string& driver, int type) {
    SerialDeviceInfo d;
    d.name = name;
    d.path = "/dev/" + name;
    d.driver = driver;
    d.uartType = type;
    return d;
}

// A tty with nothing behind it, as the device manager reports the virtual
// consoles, /dev/tty, /dev/console, /dev/ptmx and the old BSD pseudo-terminals.
SerialDeviceInfo Virtual(const std::string& name) {
    // Only a name and a path: no driver, not USB, and the default UART type.
    SerialDeviceInfo d;
    d.name = name;
    d.path = "/dev/" + name;
    return d;
}

// What the device manager might report, in its own order.
std::vector<SerialDeviceInfo> Found() {
    // Adapters with and without stable names, on-board UARTs under several drivers, type-0 UARTs
    // and virtual ttys, with numbers such as 1, 2 and 10, so that a plain text sort would give a
    // different order from the expected one.
    return {
        Virtual("tty0"),
        Uart("ttyS1", "serial", 0),  // no UART behind it
        Usb("ttyUSB1", "usb-Zeta_Cable_Z9-if00-port0"),
        Usb("ttyUSB4", "usb-Zeta_Cable_Z10-if00-port0"),
        Uart("ttyS10", "serial8250", 4),
        Virtual("console"),
        Uart("ttymxc1", "imx-uart", 58),
        Usb("ttyUSB10"),
        Usb("ttyACM0", "usb-Maker_Board_1234-if00"),
        Uart("ttyS0", "serial", 4),
        Virtual("ptmx"),
        Usb("ttyUSB2"),
        Uart("ttyAMA0", "uart-pl011", 32),
        Virtual("tty63"),
        Usb("ttyACM3"),
        Usb("ttyUSB0", "usb-Alpha_Serial_A1-if00-port0"),
        Uart("ttyS2", "serial8250", 4),
        Uart("ttyO2", "omap_uart", 0),
        Virtual("ttyp0"),
        Uart("tty5", "serial", 4),  // a virtual console's name is never a serial port
        Virtual("tty"),
    };
}

// First row: adapters with a stable name sorted by it, Alpha, Maker, Zeta Z9, then Z10. Then the
// other adapters ttyACM3, ttyUSB2 and ttyUSB10, then ttyS2 and ttyS10, then ttyAMA0 and ttymxc1.
// Left out are the consoles tty0 and ttyS0, ttyS1 and ttyO2 of type 0, the virtual ttys and tty5.
TEST(ComDevices, OrderIsStableNamedAdaptersThenOtherAdaptersThenOnBoardThenOtherUarts) {
    struct Case {
        std::vector<std::string> consoles;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"tty0", "ttyS0"},
         {"ttyUSB0", "ttyACM0", "ttyUSB1", "ttyUSB4", "ttyACM3", "ttyUSB2", "ttyUSB10", "ttyS2",
          "ttyS10", "ttyAMA0", "ttymxc1"}},
        {{},
         {"ttyUSB0", "ttyACM0", "ttyUSB1", "ttyUSB4", "ttyACM3", "ttyUSB2", "ttyUSB10", "ttyS0",
          "ttyS2", "ttyS10", "ttyAMA0", "ttymxc1"}},
        // A USB adapter used as the console is left out as well.
        {{"ttyUSB1"},
         {"ttyUSB0", "ttyACM0", "ttyUSB4", "ttyACM3", "ttyUSB2", "ttyUSB10", "ttyS0", "ttyS2",
          "ttyS10", "ttyAMA0", "ttymxc1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names(OrderComDevices(Found(), c.consoles)), c.expected)
            << "consoles: " << ::testing::PrintToString(c.consoles);
    }
    // The order does not depend on the order of discovery.
    auto reversed = Found();
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(Names(OrderComDevices(reversed, {})), Names(OrderComDevices(Found(), {})));
}

// Builds <root>/console/active holding two names separated by a space; both must be read back, and
// ttyS0 is dropped because it is named there, while ttyS1 stays.
TEST(ComDevices, TheActiveConsoleIsReadFromSysfsAndNeverTakenByPosition) {
    test::TempDir sys;
    ASSERT_EQ(::mkdir((sys.Path() + "/console").c_str(), 0755), 0);
    const std::string text = "tty0 ttyS0\n";
    sys.Write("console/active", {text.begin(), text.end()});
    const DeviceRoots roots{sys.Path()};
    EXPECT_EQ(ReadConsoleNames(roots), (std::vector<std::string>{"tty0", "ttyS0"}));
    EXPECT_EQ(Names(OrderComDevices({Uart("ttyS0", "serial", 4), Uart("ttyS1", "serial8250", 4)},
                                    ReadConsoleNames(roots))),
              std::vector<std::string>{"ttyS1"});
    // Without the file nothing is taken for a console.
    EXPECT_TRUE(ReadConsoleNames(DeviceRoots{sys.Path() + "/none"}).empty());
}

// COM numbers start at 1: with two devices, 1 and 2 map to them in list order, while 0, -1 and 3
// give an empty path. Once TOLVANE_COM3 is set it wins, even in the one-argument call without a
// list.
TEST(ComDevices, EnvironmentNamesTheDeviceOtherwiseTheNthOfTheList) {
    const std::vector<SerialDeviceInfo> devices = {Usb("ttyUSB0"), Uart("ttyS0", "serial", 4)};
    unsetenv("TOLVANE_COM2");
    unsetenv("TOLVANE_COM3");
    EXPECT_EQ(ComDevicePath(1, devices), "/dev/ttyUSB0");
    EXPECT_EQ(ComDevicePath(2, devices), "/dev/ttyS0");
    EXPECT_EQ(ComDevicePath(3, devices), "");
    EXPECT_EQ(ComDevicePath(0, devices), "");
    EXPECT_EQ(ComDevicePath(-1, devices), "");
    setenv("TOLVANE_COM3", "/dev/pts/77", 1);
    EXPECT_EQ(ComDevicePath(3, devices), "/dev/pts/77");
    EXPECT_EQ(ComDevicePath(3), "/dev/pts/77");
    unsetenv("TOLVANE_COM3");
}

// A listed adapter shows its stable name, vendor and product, serial number and driver. When
// pinned by its by-id path through the variable, the same adapter is matched and shown as Device,
// with no Stable name line. An on-board UART shows just its driver, and a COM number with no
// device suggests a TOLVANE_COM3 setting.
TEST(ComDevices, TooltipShowsTheDeviceItsStableNameAndTheAdapter) {
    auto ftdi = Usb("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    ftdi.vendor = "Future Technology Devices International, Ltd";
    ftdi.product = "FT232R USB UART";
    ftdi.serial = "A1B2C3";
    const std::vector<SerialDeviceInfo> devices = {ftdi, Uart("ttyS4", "serial8250", 4)};
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    struct Case {
        int n;
        const char* env;  // TOLVANE_COMn, or nullptr
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {1,
         nullptr,
         {"COM 1 opens /dev/ttyUSB0", "\nStable name: " + byId,
          "\nUSB adapter: Future Technology Devices International, Ltd FT232R USB UART",
          "\nSerial number: A1B2C3", "\nDriver: ftdi_sio"},
         {"from TOLVANE_COM1", "\nDevice:"}},
        // Pinned by its stable name: the same adapter is recognised.
        {1,
         byId.c_str(),
         {"COM 1 opens " + byId + " (from TOLVANE_COM1)", "\nDevice: /dev/ttyUSB0",
          "\nSerial number: A1B2C3", "not present"},
         {"Stable name:"}},
        {2, nullptr, {"COM 2 opens /dev/ttyS4", "\nDriver: serial8250"}, {"adapter", "Serial"}},
        {3, nullptr, {"No serial device for COM 3", "TOLVANE_COM3=/dev/ttyUSB0"}, {"opens"}},
    };
    for (const auto& c : cases) {
        const std::string var = "TOLVANE_COM" + std::to_string(c.n);
        if (c.env != nullptr) {
            // Set or cleared before each row and cleared after it, so no row sees another's
            // setting.
            setenv(var.c_str(), c.env, 1);
        } else {
            unsetenv(var.c_str());
        }
        const std::string text = DescribeComPort(c.n, devices);
        for (const auto& part : c.present) {
            EXPECT_TRUE(Contains(text, part)) << text << "\n lacks: " << part;
        }
        for (const auto& part : c.absent) {
            EXPECT_FALSE(Contains(text, part)) << text << "\n has: " << part;
        }
        unsetenv(var.c_str());
    }
}

// First line of the file, or "" when it cannot be read; the caller turns an empty type into -1.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The reader against the kernel's own tree, walked by hand: every tty with
// hardware behind it (a device link in sysfs) is reported with its driver and
// the UART type as sysfs gives it, and no other. No serial hardware is needed.
TEST(ComDevices, ReaderReportsEveryTtyOfSysfsWithHardwareBehindIt) {
    // Indexed by name so that each walked tty can be looked up in the reader's result.
    std::map<std::string, SerialDeviceInfo> read;
    for (auto& d : ReadSerialDevices()) {
        read[d.name] = d;
    }
    const std::string root = "/sys/class/tty";
    DIR* dir = opendir(root.c_str());
    ASSERT_NE(dir, nullptr) << root;
    std::set<std::string> walked;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st {};
        // A tty counts as hardware when <name>/device exists; stat follows the link, so a dangling
        // link counts as no hardware.
        if (name[0] == '.' || stat((root + "/" + name + "/device").c_str(), &st) != 0) {
            continue;
        }
        walked.insert(name);
        const auto it = read.find(name);
        if (it == read.end()) {
            ADD_FAILURE() << name << " not reported";
            continue;
        }
        EXPECT_FALSE(it->second.driver.empty()) << name;
        EXPECT_EQ(it->second.path.rfind("/dev/", 0), 0u) << name << " " << it->second.path;
        const std::string type = ReadFirstLine(root + "/" + name + "/type");
        // The reported uartType must equal the number in the type file, or -1 when there is no
        // such file.
        EXPECT_EQ(it->second.uartType, type.empty() ? -1 : std::stoi(type)) << name;
    }
    closedir(dir);
    // The reverse check: nothing may be reported that the walk did not find.
    for (const auto& [name, d] : read) {
        EXPECT_TRUE(walked.count(name)) << name << " reported without hardware behind it";
    }

    // What "COM n" would take here: never a console, never a virtual tty.
    const auto consoles = ReadConsoleNames();
    // Printed to show what this machine offers; each listed device must not be a console, must
    // have a driver and must have a nonzero UART type.
    for (const auto& d : ListComDevices()) {
        std::cout << "[ serial   ] " << d.name << " " << d.path << " " << d.byId << " " << d.driver
                  << (d.usb ? " usb" : "") << " " << d.vendor << " " << d.product << " " << d.serial
                  << "\n";
        EXPECT_EQ(std::find(consoles.begin(), consoles.end(), d.name), consoles.end()) << d.name;
        EXPECT_FALSE(d.driver.empty()) << d.name;
        EXPECT_NE(d.uartType, 0) << d.name;
    }
}

// A USB serial adapter as sysfs shows it: <root>/<tty>/device links to the
// port's folder (with the latency timer) under its interface, under the USB
// device that holds the ids.
void FakeUsbTty(const test::TempDir& sys, const std::string& tty, const std::string& vid,
                const std::string& pid, int latencyMs) {
    // The folders are made parent first because mkdir makes one level at a time. The relative
    // device link leads from <root>/<tty> to usb-<tty>/1-1:1.0/<tty>, and the ids sit two levels
    // above that port folder. A negative latencyMs leaves out the latency_timer file.
    const std::string usb = "usb-" + tty;
    const std::string port = usb + "/1-1:1.0/" + tty;
    for (const std::string& folder : {usb, usb + "/1-1:1.0", port, tty}) {
        ASSERT_EQ(::mkdir((sys.Path() + "/" + folder).c_str(), 0755), 0) << folder;
    }
    const auto text = [](const std::string& t) {
        return std::vector<std::uint8_t>(t.begin(), t.end());
    };
    sys.Write(usb + "/idVendor", text(vid + "\n"));
    sys.Write(usb + "/idProduct", text(pid + "\n"));
    if (latencyMs >= 0) {
        sys.Write(port + "/latency_timer", text(std::to_string(latencyMs) + "\n"));
    }
    ASSERT_EQ(::symlink(("../" + port).c_str(), (sys.Path() + "/" + tty + "/device").c_str()), 0);
}

// The rule the advice text quotes: when an ftdi_sio usb-serial device is added, it sets
// latency_timer to 1.
const std::string kUdevRule =
    "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"";

// Each row builds a fake adapter, reads its ids back with ReadUsbIds and describes COM 1 with that
// one device. 16 ms brings the chip name and the advice; 1 and 2 ms bring the chip name with no
// latency remark. A driver without a timer file gets no latency line, and an unknown vendor gets
// no Chip line.
TEST(UsbLatency, TooltipNamesTheChipAndATimerThatSlowsALoadWithHowToLowerIt) {
    test::TempDir sys;
    const DeviceRoots roots{sys.Path()};
    // Cleared so that COM 1 is taken from the list rather than from the variable.
    unsetenv("TOLVANE_COM1");
    struct Case {
        const char* tty;
        int latencyMs;  // -1: the driver has no timer
        const char* vid;
        const char* pid;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"ttyUSB40",
         16,
         "0403",
         "6001",
         {"\nChip: FTDI FT232R/FT232BM",
          "\nLatency timer: 16 ms: the adapter holds each received byte up to 16 ms, which slows "
          "a load. The loader asks the driver for 1 ms while it holds the port; to make 1 ms the "
          "adapter's default, add the udev rule " +
              kUdevRule},
         {}},
        {"ttyUSB41", 1, "0403", "6014", {"\nChip: FTDI FT232H"}, {"Latency"}},
        {"ttyUSB42", 2, "0403", "6015", {"\nChip: FTDI FT-X"}, {"Latency"}},
        {"ttyUSB43", -1, "10c4", "ea60", {"\nChip: Silicon Labs CP210x"}, {"Latency"}},
        {"ttyUSB44", -1, "abcd", "0001", {"COM 1 opens /dev/ttyUSB44"}, {"Chip:", "Latency"}},
    };
    for (const auto& c : cases) {
        FakeUsbTty(sys, c.tty, c.vid, c.pid, c.latencyMs);
        auto d = Usb(c.tty);
        int vid = -1;
        int pid = -1;
        ASSERT_TRUE(ReadUsbIds(c.tty, roots, vid, pid)) << c.tty;
        d.vendorId = vid;
        d.productId = pid;
        const std::string text = DescribeComPort(1, {d}, roots);
        for (const auto& part : c.present) {
            EXPECT_TRUE(Contains(text, part)) << text << "\n lacks: " << part;
        }
        for (const auto& part : c.absent) {
            EXPECT_FALSE(Contains(text, part)) << text << "\n has: " << part;
        }
    }
}

TEST(UsbLatency, AdviceTellsWhatTheTimerWasUnderTheLoaderAndHowToLowerIt) {
    test::TempDir sys;
    const DeviceRoots roots{sys.Path()};
    const std::string intro =
        ": the FTDI FT232R/FT232BM adapter holds each received byte up to 16 ms (its latency "
        "timer). ";
    // Never opened here: what the adapter does at rest.
    FakeUsbTty(sys, "ttyUSB50", "0403", "6001", 16);
    // At rest, 16 ms yields the full advice for this device, and 1 ms on the next adapter yields
    // none.
    EXPECT_EQ(AdapterAdvice("/dev/ttyUSB50", "ttyUSB50", roots),
              "/dev/ttyUSB50" + intro +
                  "The loader asks the driver for 1 ms while it holds the port; to make 1 ms the "
                  "adapter's default, add the udev rule " +
                  kUdevRule);
    FakeUsbTty(sys, "ttyUSB51", "0403", "6001", 1);
    EXPECT_EQ(AdapterAdvice("/dev/ttyUSB51", "ttyUSB51", roots), "");

    // Opened by the loader and lowered: nothing to say, though it reads 16 at rest again.
    FakeUsbTty(sys, "ttyUSB52", "0403", "6001", 16);
    // Records that the loader found 16 ms and got 1 ms on ttyUSB52; the record is looked up by tty
    // name, so the advice is empty although the fake sysfs still shows 16.
    NoteLowLatencyRequest("ttyUSB52", 16, 1);
    EXPECT_EQ(AdapterAdvice("/dev/ttyUSB52", "ttyUSB52", roots), "");
    EXPECT_EQ(LatencyDescription("ttyUSB52", roots),
              "Latency timer: 16 ms, 1 ms while the loader holds the port.");

    // Opened, and the driver kept its timer.
    FakeUsbTty(sys, "ttyUSB53", "0403", "6001", 16);
    // Found 16 and still 16: the advice switches to the past tense and gives the echo command for
    // this tty's own latency_timer path.
    NoteLowLatencyRequest("ttyUSB53", 16, 16);
    const std::string kept = AdapterAdvice("/dev/ttyUSB53", "ttyUSB53", roots);
    EXPECT_EQ(kept,
              "/dev/ttyUSB53: the FTDI FT232R/FT232BM adapter held each received byte up "
              "to 16 ms (its latency timer). The driver did not take the loader's request "
              "for low latency; lower it with echo 1 | sudo tee "
              "/sys/bus/usb-serial/devices/ttyUSB53/latency_timer, or for good with the "
              "udev rule " +
                  kUdevRule);
    EXPECT_TRUE(Contains(LatencyDescription("ttyUSB53", roots), "The driver kept 16 ms"));

    // No USB adapter, or no device at all: nothing.
    EXPECT_EQ(AdapterAdvice("/dev/null"), "");
    EXPECT_EQ(AdapterAdvice("/dev/tolvane-gone"), "");
    EXPECT_EQ(TtyNameOf("/dev/null"), "null");
    EXPECT_EQ(TtyNameOf("/dev/tolvane-gone"), "");
}

}  // namespace
}  // namespace tolvane
