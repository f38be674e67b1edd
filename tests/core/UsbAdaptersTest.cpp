#include <gtest/gtest.h>

#include <string>

#include "platform/UsbAdapters.h"

namespace tolvane {
namespace {

TEST(UsbAdapters, LookupTakesTheExactProductThenTheVendorsRowElseNothing) {
    struct Case {
        std::uint16_t vid;
        std::uint16_t pid;
        const char* chip;  // nullptr: not known
        int latencyMs;
    };
    const Case cases[] = {
        {0x0403, 0x6001, "FTDI FT232R/FT232BM", 16},
        {0x0403, 0x6014, "FTDI FT232H", 16},
        {0x0403, 0x6015, "FTDI FT-X", 16},
        {0x0403, 0x1234, "FTDI", 16},  // an FTDI product the table does not list
        {0x067B, 0x2303, "Prolific PL2303", 0},
        {0x067B, 0x23A3, "Prolific PL2303GC", 0},
        {0x10C4, 0xEA60, "Silicon Labs CP210x", 0},
        {0x10C4, 0x8A2A, nullptr, 0},  // the maker's other products are no serial adapters
        {0x1A86, 0x7523, "WCH CH340", 0},
        {0x1A86, 0x5523, "WCH CH341", 0},
        {0x2341, 0x0043, nullptr, 0},
        {0x0000, 0x0000, nullptr, 0},
    };
    for (const auto& c : cases) {
        const UsbAdapter* row = FindUsbAdapter(c.vid, c.pid);
        if (c.chip == nullptr) {
            EXPECT_EQ(row, nullptr) << std::hex << c.vid << ":" << c.pid;
            continue;
        }
        ASSERT_NE(row, nullptr) << std::hex << c.vid << ":" << c.pid;
        EXPECT_STREQ(row->chip, c.chip);
        EXPECT_EQ(row->defaultLatencyMs, c.latencyMs) << c.chip;
    }
    // Every product of the table is found as itself, so no row hides another.
    for (const UsbAdapter& row : UsbAdapterTable()) {
        EXPECT_EQ(FindUsbAdapter(row.vendorId, row.productId), &row) << row.chip;
    }
    EXPECT_EQ(CdcAcmAdapter().family, AdapterFamily::CdcAcm);
}

TEST(UsbAdapters, IdsAreReadFromSysfsTextAndFromTheSystemsDeviceIds) {
    EXPECT_EQ(ParseUsbId("0403\n"), 0x0403);
    EXPECT_EQ(ParseUsbId("ea60"), 0xEA60);
    EXPECT_EQ(ParseUsbId("0x23A3"), 0x23A3);
    for (const char* bad : {"", "04g3", "104030", "0x"}) {
        EXPECT_EQ(ParseUsbId(bad), -1) << bad;
    }
    struct Case {
        const char* id;
        int vid, pid;  // -1: none
    };
    const Case cases[] = {
        {"USB\\VID_10C4&PID_EA60\\0001", 0x10C4, 0xEA60},
        {"FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000", 0x0403, 0x6001},
        {"usb\\vid_1a86&pid_7523\\5&1a2b", 0x1A86, 0x7523},
        {"ACPI\\PNP0501\\1", -1, -1},
        {"USB\\VID_ZZZZ&PID_6001", -1, -1},
    };
    for (const auto& c : cases) {
        int vid = -1;
        int pid = -1;
        EXPECT_EQ(ParseVidPid(c.id, vid, pid), c.vid >= 0) << c.id;
        EXPECT_EQ(vid, c.vid) << c.id;
        EXPECT_EQ(pid, c.pid) << c.id;
    }
}

}  // namespace
}  // namespace tolvane
