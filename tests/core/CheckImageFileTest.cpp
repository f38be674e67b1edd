/*
 * Drives LoaderDlg::CheckImageFile over a table of generated files and checks the verdict it
 * leaves in the dialog fields and in window items 1002 and 1003. MakeProgram and MakePreset build
 * image bytes from a seeded noise fill, then place header values, identity codes and the two
 * checksums at fixed offsets. Cases() turns these images into FileCase rows, each naming the
 * inputs to set and the outputs to expect. The main test writes each row to a fresh file in a
 * TempFolder, or points at a fifo, folder, pty or /proc file instead. It then seeds the dialog
 * with stale results, calls CheckImageFile once, compares the outcome and checks that no
 * descriptor is left open.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/LoaderDlg.h"
#include "platform/SerialPort.h"
#include "support/MemoryWindow.h"
#include "support/PortDouble.h"
#include "support/PtyPair.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low n bytes of v little-endian from index at: for v = 0x0102 and n = 2, b[at] becomes
// 0x02 and b[at+1] becomes 0x01. The caller must make sure at + n fits in b.
void PutLe(Bytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Linear congruential sequence that keeps the top byte of each 32-bit state, so one seed always
// gives the same bytes and two images from one seed differ only where a builder writes fields.
void FillNoise(Bytes& b, std::uint32_t seed) {
    for (auto& x : b) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<std::uint8_t>(seed >> 24);
    }
}

// Number of leading bytes the checksums cover; 327680 / 128 gives the 2560 blocks that every
// full-size program row expects.
constexpr std::size_t kRegion = 327680;
// Program identity codes, written at offset 262016; the rows accept each for its own model and
// refuse kModel1 for model 2.
constexpr std::uint32_t kModel1 = 0x701A365A;
constexpr std::uint32_t kModel2 = 0x701C361A;
constexpr std::uint32_t kModel3 = 0x701C2C39;
// Preset identity codes, written at offset 60; the rows expect kPresetR13 for model 1 and
// kPresetR15 for models 2 and 3.
constexpr std::uint32_t kPresetR13 = 0x701A365A;
constexpr std::uint32_t kPresetR15 = 0x702A3B4C;

// Knobs for MakeProgram, set with designated initializers in Cases(); the defaults give the
// worked-example image, which passes for model 2.
struct Program {
    std::size_t length = kRegion;
    std::uint32_t unitId = kModel2;
    std::uint16_t version = 300;   // offset 128
    std::uint16_t firmware = 258;  // offset 132
    const char* versionString = "ABCDE";
    bool breakXor = false;  // sum still right
    bool breakSum = false;  // XOR still right
};

// A program image; when it holds the whole checksum region, its XOR is 0xFF
// and the sum of all bytes but byte 54 is 0xFF, unless a knob breaks one.
Bytes MakeProgram(const Program& p) {
    // The whole buffer starts as noise, so even a short image carries data bytes around its header
    // values.
    Bytes b(p.length);
    FillNoise(b, 0x5eed);
    // Version and firmware are written even when the image is shorter than the region; the
    // short-checksum rows expect them read back as 300 and 258.
    PutLe(b, 128, p.version, 2);
    PutLe(b, 132, p.firmware, 2);
    // The version string at 65537 and the identity code at 262016 lie deep in the region, so only
    // an image covering all of it gets them and a checksum pair that holds.
    if (b.size() >= kRegion) {
        for (std::size_t i = 0; i < 5; ++i) {
            b[65537 + i] = static_cast<std::uint8_t>(p.versionString[i]);
        }
        PutLe(b, 262016, p.unitId, 4);
        // Bytes 300 and 301 start equal so that the break knobs below can move the sum or the XOR
        // alone.
        b[300] = 0x10;
        b[301] = 0x10;
        // Byte 200 balances the sum without byte 54; byte 54 then the XOR.
        b[54] = 0;
        b[200] = 0;
        // Worked: if the noise with bytes 54 and 200 zeroed sums to 0x37, byte 200 becomes 0xC8
        // and the sum reaches 0xFF; byte 54 is then the XOR of everything with 0xFF, so the XOR of
        // all bytes is 0xFF while the sum without byte 54 stays 0xFF.
        std::uint8_t sum = 0;
        std::uint8_t x = 0;
        for (std::size_t i = 0; i < kRegion; ++i) {
            sum = static_cast<std::uint8_t>(sum + b[i]);
        }
        b[200] = static_cast<std::uint8_t>(0xFF - sum);
        for (std::size_t i = 0; i < kRegion; ++i) {
            x ^= b[i];
        }
        b[54] = static_cast<std::uint8_t>(x ^ 0xFF);
    }
    // 0x11 + 0x11 is 2 more than 0x10 + 0x10, while 0x11 ^ 0x11 and 0x10 ^ 0x10 are both 0.
    if (p.breakSum) {  // +2 to the sum, XOR unchanged
        b[300] = 0x11;
        b[301] = 0x11;
    }
    // 0x11 + 0x0F is 0x20, the same as 0x10 + 0x10, but 0x11 ^ 0x0F is 0x1E instead of 0.
    if (p.breakXor) {  // sum unchanged, XOR changed
        b[300] = 0x11;
        b[301] = 0x0F;
    }
    return b;
}

// A preset file: 32-byte name header, identity code at 60, data to `length`.
Bytes MakePreset(std::size_t length, std::uint32_t presetId, const std::string& name) {
    // The name is cut at 32 bytes and padded with zeros, so a name of 32 characters has no
    // terminating zero; bytes 32 to 59 and from 64 on stay noise.
    Bytes b(length);
    FillNoise(b, 0xbeef);
    for (std::size_t i = 0; i < 32; ++i) {
        b[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
    }
    PutLe(b, 60, presetId, 4);
    return b;
}

// Counts the entries of /proc/self/fd, which include the dot entries and the descriptor opendir
// holds, so the number only means something when compared with another call; it returns 0 if the
// folder cannot be opened.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

// One table row: the first group of fields is the main input and expectation, the rest shape how
// the file is made and what else is checked.
struct FileCase {
    const char* what;
    std::string name;  // m_strFileName as chosen
    Bytes content;
    int model = 2;
    int variant = 0;
    std::string expect1002;
    std::string expect1003;
    // Empty where the row makes no claim on m_nBlocks, so the stale value is then not looked at.
    std::optional<std::uint64_t> blocks = std::nullopt;
    int kind = -1;  // m_nFileKind afterwards; valid when >= 0
    // Other inputs.
    std::uint64_t extendTo = 0;  // sparse zeros up to this length
    std::string pathOverride;    // "-" for a file that does not exist
    bool headerValues = false;   // version 300 and firmware 258 must be stored
    std::string expectName;      // m_strFileName afterwards, when given
    std::uint32_t unitIds9 = 0;  // what lies just before m_presetIds
    std::string expectTip;       // part of the tooltip of 1003 (why the file was not read)
};

// Text expected in item 1002 whenever a file is refused.
const std::string kBad = " Error in File";

std::vector<FileCase> Cases() {
    std::vector<FileCase> c;
    // Row for an accepted program: kind 0, with the firmware and version lines built from the
    // Program defaults 258, "ABCDE" and 300.
    auto valid = [](const char* what, std::string name, Bytes content, int model,
                    std::uint64_t blocks) {
        FileCase f;
        f.what = what;
        f.name = std::move(name);
        f.content = std::move(content);
        f.model = model;
        f.expect1002 = " Firmware: 258";
        f.expect1003 = " Version: ABCDE \\ 300";
        f.blocks = blocks;
        f.kind = 0;
        return f;
    };
    // Row for a refused file: kind stays -1, blocks stay empty, and text is the reason expected in
    // item 1003.
    auto bad = [](const char* what, std::string name, Bytes content, int model, const char* text) {
        FileCase f;
        f.what = what;
        f.name = std::move(name);
        f.content = std::move(content);
        f.model = model;
        f.expect1002 = kBad;
        f.expect1003 = text;
        return f;
    };
    const Bytes good = MakeProgram({});

    // Program files.
    c.push_back(valid("worked example", "BRNR15M0300.BIN", good, 2, 2560));
    {
        // 20 extra bytes of noise lie past the region; they take no part in the checksums, so the
        // verdict and the 2560 blocks are as for the exact size.
        Bytes longer = MakeProgram({.length = kRegion + 20});
        c.push_back(valid("20 bytes past the region take no part", "BRNR15M.BIN", longer, 2, 2560));
    }
    c.push_back(valid("generic code, model 1", "BRNR13M.BIN", MakeProgram({.unitId = 0x701C7F7F}),
                      1, 2560));
    c.push_back(valid("generic code, model 2", "BRNR15M.BIN", MakeProgram({.unitId = 0x701C7F7F}),
                      2, 2560));
    c.push_back(valid("generic code, model 3", "BRN15SM.BIN", MakeProgram({.unitId = 0x701C7F7F}),
                      3, 2560));
    c.push_back(valid("model 1", "BRNR13M.BIN", MakeProgram({.unitId = kModel1}), 1, 2560));
    c.push_back(valid("model 3", "BRN15SM.BIN", MakeProgram({.unitId = kModel3}), 3, 2560));
    for (int model = 1; model <= 3; ++model) {
        // Index 0 is unused, so names[model] picks the program name of models 1 to 3.
        const char* names[] = {"", "BRNR13M.BIN", "BRNR15M.BIN", "BRN15SM.BIN"};
        c.push_back(bad("other generic code", names[model], MakeProgram({.unitId = 0x701A7F7F}),
                        model, " Incorrect Type"));
    }
    c.push_back(bad("model 1's code for model 2", "BRNR15M.BIN", MakeProgram({.unitId = kModel1}),
                    2, " Incorrect Type"));
    // 149 bytes is one under the smallest size that reaches the checksum test; 150 bytes gets
    // there and fails on the checksum instead.
    c.push_back(
        bad("149 bytes", "BRNR15M.BIN", Bytes(good.begin(), good.begin() + 149), 2, " Size"));
    c.push_back(bad("empty file", "BRNR15M.BIN", Bytes{}, 2, " Size"));
    // Short programs get no identity or version string, yet their header values must be read, and
    // blocks are the length over 128 rounded down: 150 gives 1 and 327679 gives 2559.
    for (std::size_t len : {std::size_t{150}, kRegion - 1}) {
        FileCase f = bad("shorter than the region", "BRNR15M.BIN", MakeProgram({.length = len}), 2,
                         " Checksum");
        f.blocks = len / 128;
        f.headerValues = true;
        c.push_back(f);
    }
    c.push_back(bad("XOR wrong, sum right", "BRNR15M.BIN", MakeProgram({.breakXor = true}), 2,
                    " Checksum"));
    {
        FileCase f = bad("sum wrong, XOR right", "BRNR15M.BIN", MakeProgram({.breakSum = true}), 2,
                         " Checksum");
        f.blocks = 2560;
        f.headerValues = true;
        c.push_back(f);
    }
    // With the full region present, a wrong identity is reported rather than a wrong sum.
    c.push_back(bad("sum and identity wrong", "BRNR15M.BIN",
                    MakeProgram({.unitId = 0x701A7F7F, .breakSum = true}), 2, " Incorrect Type"));
    // On an image one byte short of the region the expected verdict is Checksum, and MakeProgram
    // does not even write the code there.
    c.push_back(bad("short and wrong identity", "BRNR15M.BIN",
                    MakeProgram({.length = kRegion - 1, .unitId = 0x701A7F7F}), 2, " Checksum"));

    // Names, models and the variant.
    c.push_back(bad("empty name", "", good, 2, " Nothing Selected"));
    {
        // The name must come back upper-cased in m_strFileName after the check.
        FileCase f = valid("lower case", "brnr15m0300.bin", good, 2, 2560);
        f.expectName = "BRNR15M0300.BIN";
        c.push_back(f);
    }
    c.push_back(bad("program prefix of another model", "BRNR13M.BIN", good, 2, " Incorrect Type"));
    c.push_back(bad("model 3 program named with the preset prefix", "BRNR15M.BIN",
                    MakeProgram({.unitId = kModel3}), 3, " Incorrect Type"));
    c.push_back(bad("model 3 preset named with the program prefix", "BRN15SR.BIN",
                    MakePreset(150, kPresetR15, "P"), 3, " Incorrect Type"));
    c.push_back(bad("generic unit: no prefix fits", "BRNR15M.BIN",
                    MakeProgram({.unitId = 0x701C7F7F}), 0, " Incorrect Type"));
    // Variant 9 accepts the code 0x12345678 under any name and for models -1, 0 and 2, yet the
    // next rows show it still applies the checksums and the preset identity.
    for (int model : {-1, 0, 2}) {
        FileCase f = valid("variant 9: any name, no identity test", "ANYNAMM.BIN",
                           MakeProgram({.unitId = 0x12345678}), model, 2560);
        f.variant = 9;
        c.push_back(f);
    }
    {
        FileCase f = bad("variant 9 keeps the checksums", "ANYNAMM.BIN",
                         MakeProgram({.breakXor = true}), 2, " Checksum");
        f.variant = 9;
        c.push_back(f);
        f = bad("variant 9 keeps the preset identity", "ANYNAMR.BIN",
                MakePreset(150, kPresetR13, "P"), 2, " Incorrect Preset File");
        f.variant = 9;
        c.push_back(f);
    }
    {
        FileCase f = bad("missing file", "BRNR15M.BIN", {}, 2, " Not Found");
        f.pathOverride = "-";
        f.expectTip = "No such file";
        c.push_back(f);
        // Only a regular file is an image: anything whose read could wait
        // for ever, or never end, is refused without a read.
        for (const char* special : {"fifo", "dir", "tty", "/dev/zero"}) {
            f = bad("not a regular file", "BRNR15M.BIN", {}, 2, " Not Found");
            f.pathOverride = special;
            f.expectTip = "Not a regular file";
            c.push_back(f);
        }
    }

    // Preset files.
    {
        FileCase f;
        f.what = "preset of 150 bytes";
        f.name = "BRNR15R01.BIN";
        f.content = MakePreset(150, kPresetR15, "Studio Set");
        f.expect1002 = " Preset File";
        f.expect1003 = "Studio Set";
        // 150 bytes leave 118 data bytes after the 32-byte header, less than one block of 128, so
        // the count is 0.
        f.blocks = 0;
        f.kind = 1;
        c.push_back(f);

        // f is reused, so each row below keeps the fields of the one before unless it sets them
        // again.
        f.what = "preset, model 3";
        f.model = 3;
        c.push_back(f);

        f.what = "preset, model 1";
        f.model = 1;
        f.name = "BRNR13R.BIN";
        // 32 + 3 * 128 + 5 = 421 bytes: three whole blocks, with the 5 spare bytes not counted.
        f.content = MakePreset(32 + 3 * 128 + 5, kPresetR13, "Studio Set");
        f.blocks = 3;
        c.push_back(f);

        f.what = "preset name with a zero byte at 5";
        f.model = 2;
        f.name = "BRNR15R.BIN";
        // Only the part before the first zero byte is expected as the shown name.
        std::string name = "ABCDE";
        name += '\0';
        name += "FGHIJ";
        // 200 bytes give (200 - 32) / 128 = 1 block.
        f.content = MakePreset(200, kPresetR15, name);
        f.expect1003 = "ABCDE";
        f.blocks = 1;
        c.push_back(f);

        f.what = "preset name of 32 characters without a zero";
        f.content = MakePreset(200, kPresetR15, "0123456789abcdefghijklmnopqrstuv");
        f.expect1003 = "0123456789abcdefghijklmnopqrstuv";
        c.push_back(f);
    }
    {
        FileCase f =
            bad("wrong preset identity", "BRNR15R.BIN",
                MakePreset(32 + 3 * 128 + 5, kPresetR13, "P"), 2, " Incorrect Preset File");
        f.blocks = 3;
        c.push_back(f);
        // 149 bytes fail on size even though the identity is right.
        f = bad("preset of 149 bytes", "BRNR15R.BIN", MakePreset(149, kPresetR15, "P"), 2, " Size");
        c.push_back(f);
    }
    // No catalogue model, no preset identity code: even a file carrying what
    // lies in the unused entry 0, or just before the array, is refused.
    for (int model : {0, -1}) {
        // Model 0 gets the code 0, and model -1 gets the code that the row also stores in
        // m_unitIds[9]; both are still refused.
        FileCase f = bad("preset for a unit without a model", "ANYNAMR.BIN",
                         MakePreset(150, model == 0 ? 0u : 0xCAFEF00Du, "P"), model,
                         " Incorrect Preset File");
        f.variant = 9;
        f.unitIds9 = 0xCAFEF00D;
        c.push_back(f);
    }

    // Names that are neither program nor preset files: opened and read like
    // any other, then refused.
    c.push_back(bad("seventh character X", "BRNR15X.BIN", good, 2, " Incorrect Type"));
    // A six-character name is opened and read like any other, then refused for its type.
    c.push_back(bad("name of six characters", "BRNR15", good, 2, " Incorrect Type"));
    c.push_back(bad("neither kind, 149 bytes", "BRNR15X.BIN",
                    Bytes(good.begin(), good.begin() + 149), 2, " Size"));
    {
        FileCase f = bad("neither kind, variant 9", "ANY.BIN", good, 2, " Incorrect Type");
        f.variant = 9;
        c.push_back(f);
        f = bad("neither kind, missing", "BRNR15X.BIN", {}, 2, " Not Found");
        f.pathOverride = "-";
        f.expectTip = "No such file";
        c.push_back(f);
    }

    // Images past the 24-bit block address would wrap to the unit's address 0.
    {
        // truncate pads the file with zeros past the region, which the checksums do not cover, so
        // 2^24 bytes pass with 2^24 / 128 = 131072 blocks.
        FileCase f = valid("program of 2^24 bytes", "BRNR15M.BIN", good, 2, 131072);
        f.extendTo = std::uint64_t{1} << 24;
        c.push_back(f);
        // At 2^24 + 1 bytes the verdict is Size, while the block count stays 131072 because the
        // extra byte makes no whole block.
        f = bad("program one byte past 2^24", "BRNR15M.BIN", good, 2, " Size");
        f.extendTo = (std::uint64_t{1} << 24) + 1;
        f.blocks = 131072;
        c.push_back(f);
        // Past 2^24 a wrong sum, or in the next row a wrong identity, is reported instead of Size.
        f = bad("program past 2^24 with a wrong sum", "BRNR15M.BIN",
                MakeProgram({.breakSum = true}), 2, " Checksum");
        f.extendTo = std::uint64_t{1} << 25;
        c.push_back(f);
        f = bad("program past 2^24 for another model", "BRNR15M.BIN",
                MakeProgram({.unitId = kModel1}), 2, " Incorrect Type");
        f.extendTo = std::uint64_t{1} << 25;
        c.push_back(f);

        FileCase p;
        p.what = "preset of 128,000 blocks";
        p.name = "BRNR15R.BIN";
        p.content = MakePreset(150, kPresetR15, "Big");
        // 32 + 128000 * 128 = 16,384,032 bytes, the largest preset the rows accept.
        p.extendTo = 32 + 128000 * 128;
        p.expect1002 = " Preset File";
        p.expect1003 = "Big";
        p.blocks = 128000;
        p.kind = 1;
        c.push_back(p);
        p = bad("preset one byte past 128,000 blocks", "BRNR15R.BIN",
                MakePreset(150, kPresetR15, "Big"), 2, " Size");
        p.extendTo = 32 + 128000 * 128 + 1;
        c.push_back(p);
        p = bad("preset past 128,000 blocks with a wrong identity", "BRNR15R.BIN",
                MakePreset(150, kPresetR13, "Big"), 2, " Incorrect Preset File");
        p.extendTo = 32 + 128000 * 128 + 1;
        c.push_back(p);
    }

    // Files the platform cannot read or size: a read fails (EIO) and the
    // file is refused with the reason; or the length reads 0 although the
    // bytes are there, and the bytes read decide.
    for (const char* name : {"BRNR15M.BIN", "BRNR15R.BIN"}) {
        // Reading /proc/self/mem from offset 0 fails with EIO; the row is run under a program name
        // and under a preset name alike.
        FileCase f = bad("read fails", name, {}, 2, " Not Found");
        f.pathOverride = "/proc/self/mem";
        f.expectTip = "Read error";
        c.push_back(f);
    }
    {
        // /proc/self/status reports a size of 0 yet yields text when read; that text fails the
        // checksum as a program and the identity as a preset.
        FileCase f = bad("length cannot be told", "BRNR15M.BIN", {}, 2, " Checksum");
        f.pathOverride = "/proc/self/status";
        c.push_back(f);
        f = bad("length cannot be told", "BRNR15R.BIN", {}, 2, " Incorrect Preset File");
        f.pathOverride = "/proc/self/status";
        c.push_back(f);
    }
    return c;
}

// Makes a unique folder under /tmp with mkdtemp and removes it with all its contents on
// destruction; Path() is empty if creation failed, which the test asserts against.
class TempFolder {
  public:
    TempFolder() {
        char templ[] = "/tmp/tolvane-check-XXXXXX";
        const char* made = mkdtemp(templ);
        m_path = made != nullptr ? made : "";
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

// For each row it builds the file, sets up a fresh dialog with stale outputs and calls
// CheckImageFile once. It then checks the texts, the tooltip, the flags, the block count, the
// header values and the name.
TEST(CheckImageFile, GivesTheVerdictOfEachFile) {
    TempFolder dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::vector<FileCase> cases = Cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FileCase& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + " [" + c.name + "], model " + std::to_string(c.model));

        // Each row gets its own file name, so a fifo or folder left by one row never meets the
        // next.
        std::string path = dir.Path() + "/file" + std::to_string(i);
        test::PtyPair tty;
        if (c.pathOverride == "-") {
            // Nothing ever creates a path with this suffix.
            path += ".missing";
        } else if (c.pathOverride == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (c.pathOverride == "dir") {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        } else if (c.pathOverride == "tty") {
            ASSERT_TRUE(tty.Open());
            path = tty.SlavePath();
        } else if (!c.pathOverride.empty()) {
            path = c.pathOverride;
        } else {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.content.data()),
                      static_cast<std::streamsize>(c.content.size()));
            // Closed before truncate so the written bytes are in the file before it is extended.
            out.close();
            if (c.extendTo != 0) {
                ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.extendTo)), 0);
            }
        }

        test::MemoryWindow wnd(102);
        test::PortDouble port;
        LoaderDlg dlg(wnd, port);
        dlg.DoDataExchange();
        dlg.InitModelCatalogue();
        dlg.m_nModel = c.model;
        dlg.m_nVariant = c.variant;
        // Zero except in the preset rows that place a matching code just before m_presetIds.
        dlg.m_unitIds[9] = c.unitIds9;
        dlg.m_strFileName = c.name;
        dlg.m_strFilePath = path;
        // Left over from an earlier verdict: every call must write afresh.
        dlg.m_bFileValid = c.kind >= 0 ? 0 : 1;
        // Each stale value is the opposite of the expected verdict: when a kind is expected they
        // start at -1 and 0, otherwise at 0 and 1.
        dlg.m_nFileKind = c.kind >= 0 ? -1 : 0;
        dlg.m_nFileVersion = 0;
        dlg.m_nFileFirmware = 0;
        // 77 matches no expected block count, so any row with blocks set fails if m_nBlocks is
        // left as it was.
        dlg.m_nBlocks = 77;

        // Taken right around the call, so only a descriptor opened by CheckImageFile and kept open
        // changes the count; the file object must be closed afterwards as well.
        const int fdsBefore = OpenDescriptors();
        dlg.CheckImageFile();
        EXPECT_EQ(OpenDescriptors(), fdsBefore);
        EXPECT_FALSE(dlg.m_file.IsOpen());

        EXPECT_EQ(wnd.GetItemText(1002), c.expect1002);
        EXPECT_EQ(wnd.GetItemText(1003), c.expect1003);
        const std::string tip = wnd.Item(1003).toolTip;
        if (c.expectTip.empty()) {
            EXPECT_EQ(tip, "");
        } else {
            // The tooltip must name both the reason and the path that was tried.
            EXPECT_NE(tip.find(c.expectTip), std::string::npos) << tip;
            EXPECT_NE(tip.find(path), std::string::npos) << tip;
        }
        EXPECT_EQ(dlg.m_bFileValid, c.kind >= 0 ? 1 : 0);
        EXPECT_EQ(dlg.m_nFileKind, c.kind);
        if (c.blocks) {
            EXPECT_EQ(dlg.m_nBlocks, *c.blocks);
        }
        // Accepted programs, and the short or wrong-sum rows marked headerValues, must have read
        // version 300 and firmware 258 from offsets 128 and 132.
        if (c.headerValues || c.kind == 0) {
            EXPECT_EQ(dlg.m_nFileVersion, 300u);
            EXPECT_EQ(dlg.m_nFileFirmware, 258u);
        }
        if (!c.expectName.empty()) {
            EXPECT_EQ(dlg.m_strFileName, c.expectName);
        }
        // Removes only what the row made in the folder; the pty, /dev/zero and /proc paths are
        // left alone.
        if (c.pathOverride.empty() || c.pathOverride == "-" || c.pathOverride == "fifo" ||
            c.pathOverride == "dir") {
            std::filesystem::remove(path);
        }
    }
}

// Only a to z are raised in the name, while '_', '-' and bytes above 0x7F stay as they are. The
// upper-casing happens even though the path under /nonexistent leaves the file Not Found.
TEST(CheckImageFile, UpperCasesOnlyAsciiLetters) {
    test::MemoryWindow wnd(102);
    test::PortDouble port;
    LoaderDlg dlg(wnd, port);
    dlg.DoDataExchange();
    dlg.InitModelCatalogue();
    dlg.m_nModel = 2;
    dlg.m_strFileName = "brnr15m_\xe9\xb5-z.bin";
    dlg.m_strFilePath = "/nonexistent/tolvane/x";
    dlg.CheckImageFile();
    EXPECT_EQ(dlg.m_strFileName, "BRNR15M_\xe9\xb5-Z.BIN");
    EXPECT_EQ(wnd.GetItemText(1003), " Not Found");
}

}  // namespace
}  // namespace tolvane
