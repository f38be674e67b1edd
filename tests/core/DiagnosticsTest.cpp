/*
 * Tests how a failed open of a serial device is explained, in text, in the status tooltip and in
 * the port list's tooltips. ExplainOpenFailure takes an errno value, a device path and a COM
 * number, where 0 means the port was named by its path; each result is checked for phrases rather
 * than compared whole. The permission test makes fake device files with chosen group and mode. The
 * later tests drive a SimBench unit through LoaderDlg's ConnectToUnit and UpdatePortToolTips and
 * through a TracingPort, reading items 1011 and 1004 and DeviceScanCount. TOLVANE_COMn environment
 * variables map COM numbers to devices and are changed here for the whole process, so a test that
 * sets one also resets it.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ComPorts.h"
#include "platform/TracingPort.h"
#include "platform/posix/OsErrorText.h"
#include "platform/posix/SerialDevices.h"
#include "support/ImageFiles.h"
#include "support/SimFixture.h"
#include "fleet/UnitWindow.h"

namespace tolvane {
namespace {

// Substring check: messages are matched by their parts, so wording around them may change.
bool Mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Diagnostics, OpenFailuresAreExplainedFromTheOsError) {
    struct Case {
        int error;
        std::string device;
        int com;
        std::vector<std::string> parts;
    };
    // A com of 0 stands for a port named by its path; such rows expect no "COM n" in the text.
    const Case cases[] = {
        {ENOENT, "/dev/ttyUSB3", 2, {"No such device", "/dev/ttyUSB3", "COM 2"}},
        {EBUSY, "/dev/ttyUSB0", 1, {"/dev/ttyUSB0", "in use by another program"}},
        {ENOTTY, "/etc/hostname", 1, {"/etc/hostname is not a serial device"}},
        {ENOENT, "", 3, {"No serial device for COM 3", "TOLVANE_COM3="}},
        // Named by its path: no "COM n" that the user never chose.
        {ENOENT, "/dev/ttyUSB9", 0, {"No such device: /dev/ttyUSB9. Is the adapter plugged in?"}},
        {ENOENT, "", 0, {"No port is selected"}},
        // Any other error: the system's own words.
        {EIO, "/dev/ttyUSB0", 1, {"/dev/ttyUSB0: Input/output error"}},
    };
    for (const auto& c : cases) {
        const std::string text = ExplainOpenFailure(c.error, c.device, c.com);
        for (const auto& part : c.parts) {
            EXPECT_TRUE(Mentions(text, part)) << text << " lacks " << part;
        }
    }
}

TEST(Diagnostics, OsErrorTextIsTheSystemsWordsOrTheNumber) {
    EXPECT_EQ(OsErrorText(EACCES), "Permission denied");
    EXPECT_EQ(OsErrorText(EIO), "Input/output error");
    EXPECT_TRUE(Mentions(OsErrorText(99999), "99999")) << OsErrorText(99999);
}

// A group other than root that the tests may give a device to.
const group* SerialGroup() {
    // Returns the first of these groups that exists with a gid other than 0, or null if none does;
    // the test asserts on null.
    for (const char* name : {"dialout", "uucp", "tty", "users"}) {
        if (const group* g = getgrnam(name); g != nullptr && g->gr_gid != 0) {
            return g;
        }
    }
    return nullptr;
}

TEST(Diagnostics, PermissionAdviceNamesAGroupThatGrantsReadAndWriteAndNeverRoot) {
    const group* serial = SerialGroup();
    ASSERT_NE(serial, nullptr) << "no group other than root to give a device to";
    const gid_t serialGid = serial->gr_gid;
    const std::string serialName = serial->gr_name;
    const group* rootGroup = getgrgid(0);
    const passwd* rootUser = getpwuid(0);
    ASSERT_NE(rootGroup, nullptr);
    ASSERT_NE(rootUser, nullptr);
    const std::string root = rootGroup->gr_name;
    const std::string owner = std::string("user ") + rootUser->pw_name + " and group ";
    const std::string ask = "Ask the administrator";
    // Searches upward from 54321 for a gid with no group entry, so the advice can only show it by
    // number.
    gid_t unnamedGid = 54321;
    while (getgrgid(unnamedGid) != nullptr) {
        ++unnamedGid;
    }

    struct Case {
        mode_t mode;
        gid_t gid;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Only the first row, group read-write on a named group other than root, may suggest usermod.
    // The rest must name owner, group and mode and tell the user to ask the administrator.
    const Case cases[] = {
        {0660,
         serialGid,
         {"Add your user to the " + serialName + " group",
          "sudo usermod -aG " + serialName + " $USER"},
         {ask}},
        // The group may only read: joining it would not help.
        {0640, serialGid, {owner + serialName, "mode 0640", ask}, {"usermod"}},
        {0600, serialGid, {owner + serialName, "mode 0600", ask}, {"usermod"}},
        // Read and write for the group, but that group is root.
        {0660, 0, {owner + root, "mode 0660", ask}, {"usermod", "to the " + root + " group"}},
        // A group the system has no name for: told by its number, never joined.
        {0660, unnamedGid, {owner + std::to_string(unnamedGid), "mode 0660", ask}, {"usermod"}},
    };
    test::TempDir dir;
    int index = 0;
    for (const auto& c : cases) {
        // A fresh file per case, named by index, so one case's owner and mode cannot leak into the
        // next.
        const std::string device = dir.Write("ttyFAKE" + std::to_string(index++), {});
        // Giving the file to uid 0 needs the privilege to chown; without it the ASSERT stops the
        // test.
        ASSERT_EQ(chown(device.c_str(), 0, c.gid), 0);
        ASSERT_EQ(chmod(device.c_str(), c.mode), 0);
        // EACCES and EPERM must both give the same explanation.
        for (int error : {EACCES, EPERM}) {
            const std::string text = ExplainOpenFailure(error, device, 1);
            EXPECT_TRUE(Mentions(text, "Permission denied: " + device + ".")) << text;
            for (const auto& part : c.present) {
                EXPECT_TRUE(Mentions(text, part)) << text << "\n lacks: " << part;
            }
            for (const auto& part : c.absent) {
                EXPECT_FALSE(Mentions(text, part)) << text << "\n has: " << part;
            }
        }
    }
    // A device that cannot even be looked at: no advice that could be wrong.
    EXPECT_EQ(ExplainOpenFailure(EACCES, dir.Path() + "/gone", 1),
              "Permission denied: " + dir.Path() + "/gone.");
}

TEST(Diagnostics, UnableToOpenTellsWhyInTheStatusTooltip) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    // Busy: a second loader holds the port.
    TermiosPort holder;
    // Holds the unit's device open so the dialog's connect finds it in use.
    ASSERT_TRUE(holder.Open(bench.unit.DevicePath()));
    bench.dlg->ConnectToUnit();
    EXPECT_EQ(bench.wnd.GetItemText(1011), "Unable to Open Com port");
    EXPECT_TRUE(Mentions(bench.wnd.Item(1011).toolTip, "in use by another program"));
    holder.Close();

    // Missing.
    setenv("TOLVANE_COM1", "/dev/tolvane-gone", 1);
    // TOLVANE_COM1 now names a missing path, so the tooltip must say which device is missing.
    bench.dlg->ConnectToUnit();
    EXPECT_TRUE(Mentions(bench.wnd.Item(1011).toolTip, "No such device: /dev/tolvane-gone"));

    // A good connect clears the explanation.
    setenv("TOLVANE_COM1", bench.unit.DevicePath().c_str(), 1);
    // A successful connect with COM1 restored must clear the earlier tooltip.
    bench.dlg->ConnectToUnit();
    EXPECT_EQ(bench.wnd.GetItemText(1011), "Good Response");
    EXPECT_EQ(bench.wnd.Item(1011).toolTip, "");
    bench.port.Close();
}

TEST(Diagnostics, PortListTooltipsNameTheDeviceOfEachItem) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    // Clears COM2 to COM8 so only COM1 and the missing COM8 set below are mapped.
    for (int n = 2; n <= 8; ++n) {
        unsetenv(("TOLVANE_COM" + std::to_string(n)).c_str());
    }
    setenv("TOLVANE_COM8", "/dev/tolvane-missing", 1);
    bench.dlg->UpdatePortToolTips();
    const auto& tips = bench.wnd.Item(1004).itemToolTips;
    ASSERT_EQ(tips.size(), 8u);
    EXPECT_TRUE(
        Mentions(tips.at(0), "COM 1 opens " + bench.unit.DevicePath() + " (from TOLVANE_COM1)"));
    EXPECT_TRUE(Mentions(tips.at(7), "/dev/tolvane-missing"));
    EXPECT_TRUE(Mentions(tips.at(7), "not present"));
    EXPECT_EQ(bench.wnd.Item(1004).toolTip, tips.at(0))
        << "the list shows its selected item's device";
    unsetenv("TOLVANE_COM8");
}

TEST(Diagnostics, TraceWritesEveryRequestAndReplyInHex) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    char* text = nullptr;
    size_t size = 0;
    // open_memstream collects the trace in memory; text and size are only complete after fclose,
    // which is why the string is built after it and the buffer freed with free.
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    // Every exchange through the dialog goes through the wrapper, which writes requests as "->"
    // lines and replies as "<-" lines in hex.
    TracingPort traced(bench.port, out);
    test::MemoryWindow wnd;
    LoaderDlg dlg(wnd, traced);
    // The dialog is set up before positions 0 are chosen in lists 1004 and 1005, so ConnectToUnit
    // has a port and speed.
    dlg.DoDataExchange();
    dlg.InitModelCatalogue();
    wnd.SetCurSel(1004, 0);
    wnd.SetCurSel(1005, 0);
    dlg.ConnectToUnit();
    ASSERT_EQ(wnd.GetItemText(1011), "Good Response");
    std::fclose(out);
    const std::string trace(text, size);
    std::free(text);
    // Fixed fragments only: a request line, the start of a reply, a byte count, a second request
    // and the speed.
    EXPECT_TRUE(Mentions(trace, "] -> E0 01\n")) << trace;
    EXPECT_TRUE(Mentions(trace, "] <- E8 00 1C 00 1A 36 1C 70 6B 01 05 00")) << trace;
    EXPECT_TRUE(Mentions(trace, "(30 of 30 bytes")) << trace;
    EXPECT_TRUE(Mentions(trace, "] -> B0 01\n")) << trace;
    EXPECT_TRUE(Mentions(trace, "115200 bit/s")) << trace;
    bench.port.Close();
}

TEST(Diagnostics, APortNamedByItsPathIsExplainedWithoutAComNumber) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    // A port named by its path, so the explanation carries no COM number.
    bench.dlg->m_strPortDevice = "/dev/tolvane-gone";
    bench.dlg->ConnectToUnit();
    EXPECT_EQ(bench.wnd.GetItemText(1011), "Unable to Open Com port");
    EXPECT_EQ(bench.wnd.Item(1011).toolTip,
              "No such device: /dev/tolvane-gone. Is the adapter plugged in?");
}

// Describing the eight ports asks the device manager for every tty: one look
// serves them all, and a window that shows no port tooltips (the terminal's)
// with a port named by its path does not look at all, however far it goes.
TEST(Diagnostics, PortsAreScannedOnceForTheTooltipsAndNeverForATerminalWithAPath) {
    test::SimBench bench;
    ASSERT_TRUE(bench.started);
    // DeviceScanCount is a running total, so each check compares differences.
    unsigned before = DeviceScanCount();
    bench.dlg->UpdatePortToolTips();
    EXPECT_EQ(DeviceScanCount() - before, 1u);
    EXPECT_EQ(bench.wnd.Item(1004).itemToolTips.size(), 8u);

    unsetenv("TOLVANE_COM1");
    fleet::UnitWindow wnd(102, nullptr);
    TermiosPort port;
    LoaderDlg dlg(wnd, port);
    dlg.m_bAutoLoad = true;
    dlg.m_strPortDevice = bench.unit.DevicePath();
    // A missing file, so the modal run connects and then ends refused without loading.
    dlg.m_strCmdFile = bench.linkDir.Path() + "/BRNR15M_V6.BIN";  // no such file
    before = DeviceScanCount();
    wnd.DoModal(dlg);
    // The whole modal run, connect included, must not have scanned the devices.
    EXPECT_EQ(DeviceScanCount(), before);
    EXPECT_EQ(wnd.GetItemText(1006), " Connected") << "the unit answered first";
    EXPECT_EQ(dlg.m_nOutcome, LoadOutcome::FileRefused);
    port.Close();
}

}  // namespace
}  // namespace tolvane
