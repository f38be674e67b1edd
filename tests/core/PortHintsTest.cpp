/*
 * Checks the text console::PortListText builds from one PortDescription per port. Each port with a
 * device gives its own text, and any further line of that text is indented by four spaces. Ports
 * without a device are folded into one closing line that names them. When no port has a device, a
 * single explanation of how to name one replaces the whole list.
 */
#include <gtest/gtest.h>

#include "ui/console/PortHints.h"

namespace tolvane {
namespace {

// Entry for a port with no device: an empty path, a per-port hint and the last field true. The
// list text never repeats that hint.
PortDescription Absent(int n) {
    return {n, "", "No serial device for COM " + std::to_string(n) + ". Plug in ...", true};
}

TEST(PortList, PortsWithoutADeviceAreSaidOnceAndNoneAtAllInOneLine) {
    std::vector<PortDescription> none;
    for (int n = 1; n <= 8; ++n) {
        none.push_back(Absent(n));
    }
    EXPECT_EQ(console::PortListText(none),
              "No serial device is present. Plug in a USB serial adapter, or name a device: set "
              "TOLVANE_COM1=/dev/ttyUSB0 (any serial device path; COM 2 to COM 8 alike) before "
              "starting, or give it with -p /dev/ttyUSB0.\n");

    std::vector<PortDescription> some = none;
    some[0] = {1, "/dev/ttyUSB0", "COM 1 opens /dev/ttyUSB0\nDriver: ftdi_sio", false};
    some[2] = {3, "/dev/ttyS0", "COM 3 opens /dev/ttyS0", false};
    EXPECT_EQ(console::PortListText(some),
              "COM 1 opens /dev/ttyUSB0\n    Driver: ftdi_sio\nCOM 3 opens /dev/ttyS0\n"
              "COM 2, COM 4 to COM 8: no serial device (name one with TOLVANE_COMn=/dev/... or "
              "-p /dev/...).\n");

    // A run of two is named as two.
    std::vector<PortDescription> pairs = none;
    // Ports 3 and 5 to 8 get devices, which leaves 1, 2 and 4 absent. Ports 1 and 2 form a run of
    // two, and the line names each of them instead of writing "COM 1 to COM 2".
    for (const int n : {3, 5, 6, 7, 8}) {
        pairs[static_cast<std::size_t>(n - 1)] = {n, "/dev/x", "COM " + std::to_string(n), false};
    }
    EXPECT_TRUE(console::PortListText(pairs).ends_with(
        "\nCOM 1, COM 2, COM 4: no serial device (name one with TOLVANE_COMn=/dev/... or -p "
        "/dev/...).\n"))
        << console::PortListText(pairs);

    std::vector<PortDescription> all;
    for (int n = 1; n <= 2; ++n) {
        all.push_back(
            {n, "/dev/x" + std::to_string(n), "COM " + std::to_string(n) + " opens", false});
    }
    EXPECT_EQ(console::PortListText(all), "COM 1 opens\nCOM 2 opens\n");
}

}  // namespace
}  // namespace tolvane
