// The Windows platform parts on their own: port names, open failures, the
// image file. The port against the simulated unit is tests/wine.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ComPorts.h"
#include "platform/ReadOnlyFile.h"
#include "platform/StopRequest.h"
#include "platform/win32/ConsoleEvents.h"
#include "platform/win32/FtdiRegistry.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Port.h"
#include "platform/win32/WindowsHeader.h"
#include "support/ImageFiles.h"

namespace tolvane {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // Sets the variable in this process's own environment through the C runtime, so ComDevicePath
    // and DescribeComPort called below see it; copying is deleted so the variable is cleared only
    // once.
    ScopedEnv(const char* name, const char* value) : m_name(name) { _putenv_s(name, value); }
    // Clears the variable rather than restoring any earlier value, so a run that starts with
    // TOLVANE_COM3 already set leaves it unset afterwards.
    ~ScopedEnv() { _putenv_s(m_name.c_str(), ""); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
};

// Port numbers start at 1: 0 and negatives give an empty path, and DescribeComPort(0) says nothing
// is selected instead of describing a device.
TEST(Win32ComPorts, NamesComNAsTheDeviceOfThatNumberUnlessTheEnvironmentNamesAnother) {
    EXPECT_EQ(ComDevicePath(1), "\\\\.\\COM1");
    EXPECT_EQ(ComDevicePath(8), "\\\\.\\COM8");
    EXPECT_EQ(ComDevicePath(0), "");
    EXPECT_EQ(ComDevicePath(-1), "");
    {
        ScopedEnv env("TOLVANE_COM3", "\\\\.\\COM12");
        EXPECT_EQ(ComDevicePath(3), "\\\\.\\COM12");
        // rfind(prefix, 0) == 0 is a starts-with test: the description may go on past the named
        // source, so only its beginning is pinned.
        EXPECT_EQ(DescribeComPort(3).rfind("COM 3 opens \\\\.\\COM12 (from TOLVANE_COM3)", 0), 0u)
            << DescribeComPort(3);
    }
    // Once env is destroyed the override is gone and COM3 maps back to its own device.
    EXPECT_EQ(ComDevicePath(3), "\\\\.\\COM3");
    EXPECT_EQ(DescribeComPort(0), "No port is selected.");
}

TEST(Win32ComPorts, ListsThePortsPresentInNumberOrderAndTellsOfAMissingOne) {
    const std::vector<std::string> ports = ListSerialDevices();
    int last = 0;
    for (const std::string& p : ports) {
        ASSERT_EQ(p.rfind("\\\\.\\COM", 0), 0u) << p;
        // Each entry starts with the seven characters \\.\COM, so the number follows at offset 7:
        // \\.\COM12 gives atoi("12") = 12, which must exceed the previous port's number.
        const int n = std::atoi(p.c_str() + 7);
        EXPECT_GT(n, last) << p;
        last = n;
    }
    // A number beyond every port present.
    const int missing = last + 1;
    // With no ports present last stays 0 and the missing port is COM1; otherwise it is one past
    // the highest, so COM4 present gives COM5.
    const std::string text = DescribeComPort(missing);
    SCOPED_TRACE(text);
    EXPECT_EQ(
        text.rfind("COM " + std::to_string(missing) + " opens \\\\.\\COM" + std::to_string(missing),
                   0),
        0u);
    // Besides the device, the text must say the port is absent now, since ListSerialDevices found
    // no such number.
    EXPECT_NE(text.find("there is no COM" + std::to_string(missing) + " on this computer now"),
              std::string::npos);
}

TEST(Win32ComPorts, ANamedPortIsPresentWhileTheFileItNamesIsThere) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "tolvane-com-override";
    fs::create_directories(folder);
    const fs::path there = folder / "adapter";
    // Writes one byte so the file exists for the present case; the temporary ofstream closes it at
    // the end of the statement.
    std::ofstream(there) << "x";
    const std::string thereName = win::Narrow(there.wstring());
    // Never created, so it stands for an adapter that is unplugged.
    const std::string goneName = win::Narrow((folder / "unplugged").wstring());
    struct Case {
        const char* what;
        std::string named;
        bool absent;
    } cases[] = {
        {"a file that is there", thereName, false},
        {"a file that is not there", goneName, true},
        {"a COM name, taken as given", "\\\\.\\COM99", false},
    };
    // The override names COM3's device in each case; DescribeComPorts(3) must give three entries,
    // so ports[2] is COM3. A file path is absent exactly when the file is missing, while a \\.\COM
    // name is reported as named and not absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env("TOLVANE_COM3", c.named.c_str());
        const std::vector<PortDescription> ports = DescribeComPorts(3);
        ASSERT_EQ(ports.size(), 3u);
        EXPECT_EQ(ports[2].device, c.named);
        EXPECT_EQ(ports[2].absent, c.absent);
    }
    // Removes the folder and its file so repeated runs start from the same state.
    fs::remove_all(folder);
}

TEST(Win32ComPorts, ExplainsEachKindOfOpenFailure) {
    struct Case {
        int error;
        const char* device;
        int com;
        const char* expected;
    };
    // Codes 2 and 3 are the system's file and path not found, 5 and 32 access denied and sharing
    // violation, 1 and 6 invalid function and invalid handle; each pair shares one message. A com
    // of 0 drops the "(COM n)" part, and an empty device means nothing was selected whatever the
    // error.
    const Case cases[] = {
        {2, "\\\\.\\COM3", 3,
         "No such port: \\\\.\\COM3 (COM 3). Is the adapter plugged in? The Device Manager "
         "lists the ports present."},
        {3, "\\\\.\\COM4", 4,
         "No such port: \\\\.\\COM4 (COM 4). Is the adapter plugged in? The Device Manager "
         "lists the ports present."},
        {5, "\\\\.\\COM1", 1,
         "\\\\.\\COM1 is busy: it is in use by another program. Close that program and try "
         "again."},
        {32, "\\\\.\\COM2", 2,
         "\\\\.\\COM2 is busy: it is in use by another program. Close that program and try "
         "again."},
        {1, "C:\\x.bin", 5,
         "C:\\x.bin does not work as a serial port: its device is missing, or it is no serial "
         "port."},
        {6, "\\\\.\\COM6", 6,
         "\\\\.\\COM6 does not work as a serial port: its device is missing, or it is no serial "
         "port."},
        {2, "", 0, "No port is selected."},
        // Named by its path (-p): no "COM n" beside it.
        {2, "\\\\.\\COM9", 0,
         "No such port: \\\\.\\COM9. Is the adapter plugged in? The Device Manager lists the "
         "ports present."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + " " + c.device);
        EXPECT_EQ(ExplainOpenFailure(c.error, c.device, c.com), c.expected);
    }
    // Any other error keeps the system's own words.
    const std::string other = ExplainOpenFailure(ERROR_NOT_ENOUGH_MEMORY, "\\\\.\\COM7", 7);
    EXPECT_EQ(other.rfind("\\\\.\\COM7: ", 0), 0u) << other;
    EXPECT_GT(other.size(), std::string("\\\\.\\COM7: ").size());
}

// The FTDI driver's keys as it writes them, under a key of the test's own.
class FakeFtdiBus {
  public:
    // Under HKEY_CURRENT_USER, so writing needs no administrator rights; ReadFtdiPortEntry is
    // given kRoot as the root it searches.
    static constexpr const wchar_t* kRoot = L"Software\\TolvaneTest\\FTDIBUS";
    void Add(const std::wstring& device, const wchar_t* port, DWORD latencyMs) {
        // Each device gets the layout device\0000\Device Parameters, holding PortName as text and
        // LatencyTimer as a DWORD of milliseconds.
        const std::wstring path =
            std::wstring(kRoot) + L"\\" + device + L"\\0000\\Device Parameters";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The byte count includes the terminating null: L"COM7" is (4 + 1) * 2 = 10 bytes.
        RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                       static_cast<DWORD>((wcslen(port) + 1) * sizeof(wchar_t)));
        RegSetValueExW(key, L"LatencyTimer", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&latencyMs), sizeof latencyMs);
        RegCloseKey(key);
    }
    // Deleting the whole test tree both before and after means keys left by an interrupted earlier
    // run cannot add devices to this one.
    FakeFtdiBus() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TolvaneTest"); }
    ~FakeFtdiBus() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TolvaneTest"); }
    FakeFtdiBus(const FakeFtdiBus&) = delete;
    FakeFtdiBus& operator=(const FakeFtdiBus&) = delete;
};

TEST(Win32ComPorts, ReadsTheFtdiLatencyTimerOfAPortFromTheDriversKeys) {
    FakeFtdiBus bus;
    // Two devices on different ports with different timers, so a lookup that matched the wrong
    // device would show the wrong latency or key.
    bus.Add(L"VID_0403+PID_6001+A1B2C3A", L"COM7", 16);
    bus.Add(L"VID_0403+PID_6015+D4E5F6A", L"COM12", 1);
    struct Case {
        int com;
        int latencyMs;
        const char* deviceKey;
    };
    // A port that no device names, and port 0, both give latency -1 and an empty device key.
    const Case cases[] = {
        {7, 16, "VID_0403+PID_6001+A1B2C3A"},
        {12, 1, "VID_0403+PID_6015+D4E5F6A"},
        {1, -1, ""},  // no FTDI device has it
        {0, -1, ""},
    };
    for (const Case& c : cases) {
        const win::FtdiPortEntry e = win::ReadFtdiPortEntry(c.com, FakeFtdiBus::kRoot, true);
        EXPECT_EQ(e.latencyMs, c.latencyMs) << c.com;
        EXPECT_EQ(e.deviceKey, c.deviceKey) << c.com;
    }
    // Without the driver's key nothing is known and nothing is advised.
    EXPECT_EQ(win::ReadFtdiPortEntry(7, L"Software\\TolvaneTest\\None", true).latencyMs, -1);
    // What a slow load's summary says of each.
    EXPECT_EQ(
        win::FtdiLatencyAdvice("\\\\.\\COM7", win::ReadFtdiPortEntry(7, FakeFtdiBus::kRoot, true)),
        "\\\\.\\COM7: the FTDI FT232R/FT232BM adapter holds each received byte up to 16 ms (its "
        "latency timer). To lower it: Device Manager -> Ports (COM & LPT) -> the port -> "
        "Properties -> Port Settings -> Advanced -> Latency Timer (msec) = 1.");
    // COM12's timer is already 1 ms, so nothing is advised and the text is empty.
    EXPECT_EQ(win::FtdiLatencyAdvice("\\\\.\\COM12",
                                     win::ReadFtdiPortEntry(12, FakeFtdiBus::kRoot, true)),
              "");
}

TEST(Win32Port, RefusesWhatIsNoSerialPortAndLetsItGo) {
    const test::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // The path exists, so the failure comes from the file being no serial port; the port still
    // records the path it tried in DevicePath and ErrorText.
    const std::string file = dir.Write("not-a-port.bin", {1, 2, 3});

    Win32Port port;
    EXPECT_FALSE(port.Open(file));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_NE(port.ErrorNumber(), 0);
    EXPECT_EQ(port.DevicePath(), file);
    EXPECT_EQ(port.ErrorText().rfind("open: " + file + ": ", 0), 0u) << port.ErrorText();
    // The handle of the failed open is closed: the file (opened with share
    // mode 0) can go at once.
    EXPECT_TRUE(DeleteFileW(win::Widen(file).c_str())) << GetLastError();

    // An empty path and a missing file both fail with ERROR_FILE_NOT_FOUND; a failed Open can be
    // followed by another on the same object.
    EXPECT_FALSE(port.Open(""));
    EXPECT_EQ(port.ErrorNumber(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(port.Open(dir.Path() + "/missing"));
    EXPECT_EQ(port.ErrorNumber(), ERROR_FILE_NOT_FOUND);

    // Nothing open: every operation fails or does nothing, none blocks.
    LineSettings s;
    EXPECT_FALSE(port.GetState(s));
    EXPECT_FALSE(port.SetState(LineSettings{115200}));
    std::uint8_t b[4] = {};
    EXPECT_EQ(port.Write(b, 4), 0);
    EXPECT_EQ(port.Read(b, 4, 1000), 0);
    EXPECT_FALSE(port.WaitTxEmpty(1000));
    EXPECT_FALSE(port.CtsHold());
    port.PurgeRx();
    port.Close();
}

TEST(Win32Text, ConvertsBetweenUtf8AndUtf16AndGivesTheArgumentsInUtf8) {
    // The literal is split after each escape run because e is a hex digit: "\x9Fe" would be read
    // as one escape. It holds two-, three- and four-byte sequences.
    const std::string utf8 =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5";
    const std::wstring utf16 = win::Widen(utf8);
    // U+1F3B5 lies outside the 16-bit plane, so it becomes a surrogate pair in UTF-16 and must
    // convert back to its four UTF-8 bytes.
    EXPECT_EQ(utf16, L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F3B5");
    EXPECT_EQ(win::Narrow(utf16), utf8);
    // Invalid UTF-8 gives an empty string rather than replacement characters.
    EXPECT_EQ(win::Widen("\xFF\xFE"), L"");
    EXPECT_EQ(win::Widen(""), L"");

    // This test program's own arguments: at least its name, ending in .exe.
    const std::vector<std::string> args = win::Utf8Arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find(".exe"), std::string::npos) << args[0];
}

TEST(Win32ReadOnlyFile, ReadsAnyNameExactlyAsStored) {
    const test::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // Every byte value: no text mode may turn CR LF into LF or end at 0x1A.
    std::vector<std::uint8_t> bytes;
    // Three rounds of 0 to 255 plus CR LF make 770 bytes.
    for (int round = 0; round < 3; ++round) {
        for (int v = 0; v < 256; ++v) {
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
    }
    bytes.push_back('\r');
    bytes.push_back('\n');
    // UTF-8 names: Latin, Greek, CJK, and one outside the 16-bit plane.
    for (const char* name :
         {"BRNR15M.BIN",
          "Gr\xC3\xBC\xC3\x9F"
          "e.bin",
          "\xCE\xB1\xCE\xB2.bin", "\xE6\x97\xA5\xE6\x9C\xAC.bin", "\xF0\x9F\x8E\xB5.bin"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, bytes);
        // Building a u8string makes std::filesystem read the path as UTF-8 instead of the active
        // code page, so the check finds the same file that Write made.
        ASSERT_TRUE(std::filesystem::exists(std::u8string(path.begin(), path.end())));

        ReadOnlyFile f;
        ASSERT_TRUE(f.Open(path)) << f.ErrorNumber();
        EXPECT_EQ(f.GetLength(), bytes.size());
        // Ten spare bytes preset to 0xEE would show a read that returned more than the file holds.
        std::vector<std::uint8_t> got(bytes.size() + 10, 0xEE);
        EXPECT_EQ(f.Read(got.data(), 100), 100);
        // After 100 bytes, asking for 680 more must yield only the remaining 670: a short read at
        // end of file.
        EXPECT_EQ(f.Read(got.data() + 100, static_cast<int>(got.size()) - 100),
                  static_cast<int>(bytes.size()) - 100);
        got.resize(bytes.size());
        EXPECT_EQ(got, bytes);
        // At the end a read returns 0 and leaves ErrorNumber at 0: end of file is no error.
        EXPECT_EQ(f.Read(got.data(), 1), 0);
        EXPECT_EQ(f.ErrorNumber(), 0);
        // SeekToBegin rewinds, so the first three bytes read are again 0, 1, 2.
        ASSERT_TRUE(f.SeekToBegin());
        std::uint8_t first[3] = {};
        EXPECT_EQ(f.Read(first, 3), 3);
        EXPECT_EQ(first[2], 2);
        f.Close();
        EXPECT_FALSE(f.IsOpen());
    }
}

TEST(Win32ReadOnlyFile, OpensOnlyAFileOnDiskAndSaysWhyNot) {
    const test::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    struct Case {
        std::string path;
        int error;  // 0: any
        std::string text;
    };
    const std::string missing = dir.Path() + "/missing.bin";
    // \xFF\xFE is no valid UTF-8, so the name cannot be converted at all.
    const std::string notUtf8 = dir.Path() + "/\xFF\xFE.bin";
    const Case cases[] = {
        {missing, ERROR_FILE_NOT_FOUND, "No such file: " + missing},
        {dir.Path() + "/no-folder/a.bin", ERROR_PATH_NOT_FOUND,
         "No such file: " + dir.Path() + "/no-folder/a.bin"},
        {"", ERROR_FILE_NOT_FOUND, "No such file: "},
        {dir.Path(), ERROR_DIRECTORY, "Not a regular file (a folder): " + dir.Path()},
        // Devices have names of files: the null device is no image.
        {"NUL", 0, "Not a regular file (a device): NUL"},
        {"\\\\.\\NUL", 0, "Not a regular file (a device): \\\\.\\NUL"},
        {notUtf8, ERROR_NO_UNICODE_TRANSLATION, "Not a valid file name (not UTF-8): " + notUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ReadOnlyFile f;
        EXPECT_FALSE(f.Open(c.path));
        EXPECT_FALSE(f.IsOpen());
        // For the device names the exact code is not fixed, only that some failure was recorded.
        if (c.error != 0) {
            EXPECT_EQ(f.ErrorNumber(), c.error);
        } else {
            EXPECT_NE(f.ErrorNumber(), 0);
        }
        EXPECT_EQ(f.ErrorText(), c.text);
    }
    // A good open clears the last failure.
    ReadOnlyFile f;
    EXPECT_FALSE(f.Open(missing));
    // A successful Open after a failure resets both ErrorNumber and ErrorText.
    ASSERT_TRUE(f.Open(dir.Write("BRNR15M.BIN", {1, 2})));
    EXPECT_EQ(f.ErrorNumber(), 0);
    EXPECT_EQ(f.ErrorText(), "");
}

TEST(Win32StopHandlers, RecordConsoleEventsWithTheNumbersOfTheSignals) {
    // The numbers match the C runtime's SIGINT (2), SIGBREAK (21) and SIGTERM (15); close, logoff
    // and shutdown all count as termination, and an unknown event gives 0, which StopSignal uses
    // for no stop.
    EXPECT_EQ(win::StopSignalFor(CTRL_C_EVENT), 2);
    EXPECT_EQ(win::StopSignalFor(CTRL_BREAK_EVENT), 21);
    EXPECT_EQ(win::StopSignalFor(CTRL_CLOSE_EVENT), 15);
    EXPECT_EQ(win::StopSignalFor(CTRL_LOGOFF_EVENT), 15);
    EXPECT_EQ(win::StopSignalFor(CTRL_SHUTDOWN_EVENT), 15);
    EXPECT_EQ(win::StopSignalFor(99), 0);
}

TEST(Win32StopHandlers, CtrlCIsRecordedAsAStopRequestAndEndsNothing) {
    // Handlers go in before clearing, so a leftover request from earlier tests is discarded and
    // the wait below sees only this event.
    InstallStopHandlers();
    ClearStopRequest();
    // Console events need a console of the program's own; run from a pipe,
    // the test is given one first.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        // The first send failed, so the test drops whatever console it has and takes one of its
        // own before sending again.
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        // Process group 0 sends the event to every process on this console, this one included; the
        // handler records it instead of ending the test.
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    }
    // The console delivers the event on a thread of its own.
    const DWORD t0 = ::GetTickCount();
    // Polls every millisecond for up to 5 s; the DWORD subtraction stays right even if
    // GetTickCount wraps during the wait.
    while (StopSignal() == 0 && ::GetTickCount() - t0 < 5000) {
        Sleep(1);
    }
    EXPECT_EQ(StopSignal(), 2);
    // Clears the recorded stop so no later test sees it as a request.
    ClearStopRequest();
}

}  // namespace
}  // namespace tolvane
