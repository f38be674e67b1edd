// Win32Port on a real line: the simulated unit on a pseudo-terminal of the
// Linux side, mapped by Wine as COM n. Run by tests/wine/port-on-sim.sh,
// which starts the unit and hands over
//   TOLVANE_TEST_COM    n of the COM port the unit is on
//   TOLVANE_TEST_IMAGE  a program image for the unit (its name fits an R15 unit)
// and afterwards checks what the unit received.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/LoaderApp.h"
#include "platform/ComPorts.h"
#include "platform/Tick.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Port.h"
#include "platform/win32/WindowsHeader.h"
#include "support/MemoryWindow.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

int ComNumber() {
    const char* v = std::getenv("TOLVANE_TEST_COM");
    return v != nullptr ? std::atoi(v) : 0;
}

std::string ImagePath() {
    const char* v = std::getenv("TOLVANE_TEST_IMAGE");
    return v != nullptr ? v : "";
}

// The identity request and the length of the long identity reply.
const Bytes kIdentityRequest = {0xE0, 0x01};
constexpr int kIdentityReplyLen = 30;

class PortOnSim : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(ComNumber(), 1) << "TOLVANE_TEST_COM names no port";
        device = ComDevicePath(ComNumber());
    }
    std::string device;
};

// The settings as the system reports them, through a handle of our own.
DCB ReadDcb(const std::string& device) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const HANDLE h = CreateFileW(win::Widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    if (h != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(GetCommState(h, &dcb)) << GetLastError();
        CloseHandle(h);
    }
    return dcb;
}

void WriteDcb(const std::string& device, std::uint32_t baud, bool xonXoff) {
    const HANDLE h = CreateFileW(win::Widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = baud;
    dcb.fOutX = xonXoff ? TRUE : FALSE;
    dcb.fInX = xonXoff ? TRUE : FALSE;
    EXPECT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    CloseHandle(h);
}

TEST_F(PortOnSim, SetsABinaryLineAndPutsTheFoundSettingsBackAtClose) {
    // Settings another program left: 19200 bit/s, software flow control on.
    WriteDcb(device, 19200, true);
    const DCB before = ReadDcb(device);
    ASSERT_EQ(before.BaudRate, 19200u);
    ASSERT_TRUE(before.fOutX);

    Win32Port port;
    ASSERT_TRUE(port.Open(device)) << port.ErrorText();
    LineSettings found;
    ASSERT_TRUE(port.GetState(found));
    EXPECT_EQ(found.baudRate, 19200u);
    ASSERT_TRUE(port.SetState(LineSettings{115200, 8, 0, 0})) << port.ErrorText();
    LineSettings now;
    ASSERT_TRUE(port.GetState(now));
    EXPECT_EQ(now.baudRate, 115200u);
    EXPECT_EQ(now.byteSize, 8);
    EXPECT_EQ(now.parity, 0);
    EXPECT_EQ(now.stopBits, 0);
    // Anything but 8N1 is refused and changes nothing.
    EXPECT_FALSE(port.SetState(LineSettings{115200, 7, 0, 0}));
    EXPECT_FALSE(port.SetState(LineSettings{115200, 8, 2, 0}));
    ASSERT_TRUE(port.GetState(now));
    EXPECT_EQ(now.byteSize, 8);
    port.Close();
    EXPECT_FALSE(port.IsOpen());

    const DCB after = ReadDcb(device);
    EXPECT_EQ(after.BaudRate, 19200u);
    EXPECT_TRUE(after.fOutX);
    EXPECT_TRUE(after.fInX);
    WriteDcb(device, 115200, false);
}

TEST_F(PortOnSim, SwitchesSoftwareFlowControlOffWhileOpen) {
    WriteDcb(device, 9600, true);
    Win32Port port;
    ASSERT_TRUE(port.Open(device)) << port.ErrorText();
    ASSERT_TRUE(port.SetState(LineSettings{115200, 8, 0, 0}));
    // What the open handle has is what the next opener would find, were the
    // port not held; Wine shows it to a second handle, Windows refuses that
    // (share mode 0), so only look where a second open works.
    const HANDLE second = CreateFileW(win::Widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (second == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    } else {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(second, &dcb));
        EXPECT_FALSE(dcb.fOutX);
        EXPECT_FALSE(dcb.fInX);
        EXPECT_TRUE(dcb.fBinary);
        EXPECT_EQ(dcb.BaudRate, 115200u);
        CloseHandle(second);
    }
    port.Close();
    WriteDcb(device, 115200, false);
}

TEST_F(PortOnSim, ReadEndsWithTheReplyOrAtItsLimitAndPurgeDropsWhatCameBefore) {
    Win32Port port;
    ASSERT_TRUE(port.Open(device)) << port.ErrorText();
    ASSERT_TRUE(port.SetState(LineSettings{115200, 8, 0, 0}));
    std::uint8_t buf[64] = {};

    // Nothing asked, nothing comes: the read gives up at its limit, not before.
    for (const std::uint32_t limitMs : {32u, 120u}) {
        const std::uint32_t t0 = GetTickCount();
        EXPECT_EQ(port.Read(buf, 1, limitMs), 0);
        EXPECT_GE(GetTickCount() - t0 + 1, limitMs);
    }
    // A limit of 0 returns at once with what is there.
    EXPECT_EQ(port.Read(buf, 1, 0), 0);

    // The identity reply arrives whole within a 5 s limit.
    ASSERT_EQ(port.Write(kIdentityRequest.data(), 2), 2);
    ASSERT_TRUE(port.WaitTxEmpty(1000));
    EXPECT_EQ(port.Read(buf, kIdentityReplyLen, 5000), kIdentityReplyLen);
    EXPECT_EQ(buf[0], 0xE8);

    // A reply that came before is thrown away by the purge.
    ASSERT_EQ(port.Write(kIdentityRequest.data(), 2), 2);
    Sleep(200);
    port.PurgeRx();
    EXPECT_EQ(port.Read(buf, 1, 50), 0);

    // Asking for more than comes: the count that came, at the limit.
    ASSERT_EQ(port.Write(kIdentityRequest.data(), 2), 2);
    EXPECT_EQ(port.Read(buf, 64, 300), kIdentityReplyLen);
    EXPECT_FALSE(port.CtsHold());
    port.Close();
}

TEST_F(PortOnSim, LoadsAnImageWithTheFlowControlBytesInItsBlocks) {
    const std::string image = ImagePath();
    ASSERT_FALSE(image.empty()) << "TOLVANE_TEST_IMAGE names no file";
    std::ifstream in(std::filesystem::path(std::u8string(image.begin(), image.end())),
                     std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 0u);
    // XON (0x11) and XOFF (0x13) must be in it, or the load proves nothing about them.
    EXPECT_NE(std::find(bytes.begin(), bytes.end(), 0x11), bytes.end());
    EXPECT_NE(std::find(bytes.begin(), bytes.end(), 0x13), bytes.end());

    WriteDcb(device, 9600, true);  // found with XON/XOFF on
    test::MemoryWindow wnd;
    // At 9600 bit/s (s4): on a pseudo-terminal only the read limits change,
    // doubled, which a busy machine needs for the 32 ms of the identity reply.
    Win32Port port;
    int status = -1;
    LoaderApp::InitInstance("- c" + std::to_string(ComNumber()) + " s4 f" + image, wnd, port,
                            &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(wnd.GetItemText(1011), "All Done");
    EXPECT_TRUE(wnd.questions.empty());
    port.Close();
    EXPECT_TRUE(ReadDcb(device).fOutX);
    WriteDcb(device, 115200, false);
}

}  // namespace
}  // namespace tolvane
