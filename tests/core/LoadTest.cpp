/*
 * Drives the loader dialog against a simulated unit and checks both what reaches the unit and what
 * the dialog shows. Each test builds a LoadBench, which writes a generated program or preset file
 * into a temporary directory and points the dialog at it. The test then calls OnConnectLoad,
 * presses Load Now or runs LoaderApp::InitInstance. The simulated unit records start, block and
 * end frames and keeps a memory image, so tests compare that memory with the file and the frame
 * counts with NonErasedBlocks. The window double logs status texts, questions, progress positions,
 * repaints and event dispatches, and ShownBlocks and the assertions read these after the load
 * returns.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/LoaderApp.h"
#include "platform/FineClock.h"
#include "support/ImageFiles.h"
#include "support/PortDouble.h"
#include "support/SimFixture.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Preset data starts at block 3072, byte 393,216, which is 0x060000; the preset tests expect this
// address in the first block frame.
constexpr std::uint32_t kPresetStart = 3072 * 128;

// Counts the 128-byte blocks that hold at least one byte other than 0xFF, which equals the number
// of block frames a load sends when erased blocks are skipped. A trailing partial block counts
// too: for 300 bytes the blocks start at 0, 128 and 256, and the last spans only 44 bytes.
std::size_t NonErasedBlocks(const Bytes& data) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < data.size(); at += 128) {
        // min keeps the end iterator inside the data for a short last block.
        const auto end = data.begin() + static_cast<long>(std::min(data.size(), at + 128));
        if (std::any_of(data.begin() + static_cast<long>(at), end,
                        [](std::uint8_t b) { return b != 0xFF; })) {
            ++n;
        }
    }
    return n;
}

// A 133-byte frame as the unit sees it: the given head, 0xFF up to byte 131,
// then the checksum.
Bytes Frame133(std::initializer_list<std::uint8_t> head, std::uint8_t checksum) {
    Bytes frame(133, 0xFF);
    std::copy(head.begin(), head.end(), frame.begin());
    frame.back() = checksum;
    return frame;
}

// The block numbers of the "Writing Block n of <total>" texts, in the order
// shown; any other text of the status field between them fails the test.
std::vector<int> ShownBlocks(const test::MemoryWindow& wnd, int total) {
    // Item 1011 is the status field, and its texts come as a full history, so parsing starts after
    // "Good Response" and ignores everything before it.
    const auto texts = wnd.TextsOf(1011);
    std::vector<int> blocks;
    const auto from = std::find(texts.begin(), texts.end(), "Good Response");
    // If "Good Response" never appears, the test fails here and the loop starts at the end, so no
    // blocks are returned.
    EXPECT_NE(from, texts.end());
    for (auto it = from == texts.end() ? from : from + 1; it != texts.end(); ++it) {
        if (*it == "All Done") {
            // "All Done" must be the last text of the field.
            EXPECT_EQ(it + 1, texts.end());
            break;
        }
        int n = 0;
        int of = 0;
        char tail = 0;
        // The trailing %c makes sscanf return 3 when anything follows the total, so only an exact
        // text returns 2. A failed parse leaves n at 0, which is still pushed.
        EXPECT_EQ(std::sscanf(it->c_str(), "Writing Block %d of %d%c", &n, &of, &tail), 2) << *it;
        EXPECT_EQ(of, total) << *it;
        blocks.push_back(n);
    }
    return blocks;
}

// Reads bytes 1 to 3 of a block frame as a big-endian 24-bit address: 0x06, 0x01, 0x00 gives
// 0x060100, which is offset 256 into the preset area.
std::uint32_t Address(const Bytes& frame) {
    return static_cast<std::uint32_t>(frame[1]) << 16 | static_cast<std::uint32_t>(frame[2]) << 8 |
           frame[3];
}

// An R15 unit (version 5) and a program file for it.
struct LoadBench : test::SimBench {
    // Builds the program from the image settings, writes it to the temporary directory and selects
    // it in the dialog, so a test can call OnConnectLoad at once.
    explicit LoadBench(const sim::UnitConfig& config = {}, test::ProgramImage image = {})
        : test::SimBench(config), program(test::MakeProgramImage(image)) {
        // A test that changes program after construction must write the file again, as the
        // short-block test does.
        path = dir.Write("BRNR15M_V6.BIN", program);
        dlg->m_strFilePath = path;
        dlg->m_strFileName = "BRNR15M_V6.BIN";
    }
    // Replaces the dialog's selection with a preset file. Call it after construction and before
    // the load, because it overrides the program path set there. preset keeps the bytes for later
    // comparison.
    void SelectPreset(const Bytes& file) {
        preset = file;
        dlg->m_strFilePath = dir.Write("BRNR15R_HALL.BIN", file);
        dlg->m_strFileName = "BRNR15R_HALL.BIN";
    }
    // Checks the state a failed load leaves: only Load Now is enabled, the byte timing is reset to
    // 0, the port and file are closed and the dialog stays open, so a later press can start over.
    void ExpectFailedLoadState() {
        EXPECT_EQ(wnd.GetItemText(1011), "Load Failed");
        EXPECT_EQ(wnd.GetItemText(1006), "No Connection");
        EXPECT_EQ(wnd.GetItemText(1009), "Load Now");
        EXPECT_TRUE(wnd.IsItemEnabled(1009));
        for (int id : {1004, 1005, 1001, 1}) {
            EXPECT_FALSE(wnd.IsItemEnabled(id)) << id;
        }
        EXPECT_EQ(dlg->m_nMsPerByte, 0u);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_FALSE(dlg->m_file.IsOpen());
        EXPECT_FALSE(wnd.ended);
        EXPECT_TRUE(unit.Snapshot().endFrame.empty()) << "no end frame after a failure";
    }
    test::TempDir dir;
    Bytes program;
    Bytes preset;
    std::string path;
};

TEST(Load, ProgramLoadWritesTheFileAndEndsTheDialog) {
    LoadBench b;
    ASSERT_TRUE(b.started);
    b.dlg->OnConnectLoad();

    // Waits up to 2000 ms for the end frame before taking the snapshot, so the counts below are
    // final.
    ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
    const sim::Received got = b.unit.Snapshot();
    EXPECT_EQ(b.unit.MemoryImage(0, b.program.size()), b.program);
    ASSERT_EQ(got.startFrames.size(), 1u);
    EXPECT_EQ(got.startFrames[0], (Bytes{0xF0, 0x00, 0x07, 0x70, 0x01, 0x2A, 0x2C, 0x3E}));
    // The block frames equal the non-erased block count, so an all-0xFF block is never sent.
    EXPECT_EQ(got.blockFrames.size(), NonErasedBlocks(b.program));
    EXPECT_EQ(got.badChecksums, 0);
    EXPECT_EQ(got.outOfSequence, 0);
    // 327,680 bytes are whole blocks: the end frame carries 128 x FF.
    EXPECT_EQ(got.endFrame, Frame133({0xF0, 0xFF, 0xFF, 0xFF}, 0x7D));

    // For the default image only the consent question is asked, with no version question.
    EXPECT_EQ(b.wnd.questions, std::vector<std::string>{"Confirm Load New Program"});
    EXPECT_EQ(b.wnd.GetItemText(1011), "All Done");
    EXPECT_TRUE(b.wnd.ended);
    EXPECT_EQ(b.wnd.endResult, 0);
    // After success every listed control, 1 included, is enabled again, the reverse of
    // ExpectFailedLoadState.
    for (int id : {1009, 1004, 1005, 1001, 1}) {
        EXPECT_TRUE(b.wnd.IsItemEnabled(id)) << id;
    }
    // A quarter of the blocks are skipped: their texts may be left out, the
    // rest come in order (the sparse-image test below looks closer).
    const std::vector<int> shown = ShownBlocks(b.wnd, 2560);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 1);
    EXPECT_EQ(shown.back(), 2560);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
    EXPECT_GE(shown.size(), NonErasedBlocks(b.program));
    // progressLog holds one position per shown text plus a final 0 when the bar is reset; the
    // position before that is 2559, which is block 2560 counted from 0.
    EXPECT_EQ(b.wnd.progressLog.size(), shown.size() + 1);
    EXPECT_EQ(b.wnd.progressLog.end()[-2], 2559);
    EXPECT_EQ(b.wnd.progressLog.back(), 0);
    // The bar's range is the block count, 2560.
    EXPECT_EQ(b.wnd.Item(1010).rangeHigh, 2560);
    EXPECT_GE(b.wnd.dispatchCount, static_cast<int>(NonErasedBlocks(b.program)) + 1)
        << "events are let through before every frame";
    // Never more than one dispatch per block plus one, 2561.
    EXPECT_LE(b.wnd.dispatchCount, 2561);
    // Each shown text causes exactly one repaint.
    EXPECT_EQ(b.wnd.repaintCount, static_cast<int>(shown.size()));
}

TEST(Load, SkippedBlocksArePaintedOncePerDisplayFrameAndTheTextsKeepTheirOrder) {
    test::ProgramImage shape;
    // With nearly every block erased, most of the load is skipping, so the texts and repaints
    // follow the display-frame pacing rather than the frames sent.
    shape.erasedShare = 0.99;
    LoadBench b({}, shape);
    ASSERT_TRUE(b.started);
    // The load runs inside OnConnectLoad, so its wall time bounds how many 16 ms display frames
    // could have passed.
    const FineNs t0 = FineNow();
    b.dlg->OnConnectLoad();
    const FineNs took = FineNow() - t0;
    ASSERT_EQ(b.wnd.GetItemText(1011), "All Done");
    ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
    EXPECT_EQ(b.unit.MemoryImage(0, b.program.size()), b.program);

    // Which blocks hold data (block k of the texts is index k - 1).
    std::vector<bool> written;
    for (std::size_t at = 0; at < b.program.size(); at += 128) {
        written.push_back(std::any_of(b.program.begin() + static_cast<long>(at),
                                      b.program.begin() + static_cast<long>(at + 128),
                                      [](std::uint8_t x) { return x != 0xFF; }));
    }
    const std::size_t writtenCount = NonErasedBlocks(b.program);
    // Fewer than 100 written blocks keeps the bounds below meaningful against 2560 blocks.
    ASSERT_LT(writtenCount, 100u);

    // The texts shown are those of before, in their order, only fewer: every
    // written block's, the skipped block's just before a written one, the last.
    const std::vector<int> shown = ShownBlocks(b.wnd, 2560);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
    EXPECT_EQ(shown.back(), 2560);
    for (std::size_t k = 1; k <= written.size(); ++k) {
        // Block k is wanted if it holds data or block k+1 does. For written = {no, no, yes},
        // blocks 2 and 3 must be shown and block 1 need not be.
        const bool wanted = written[k - 1] || (k < written.size() && written[k]);
        if (wanted) {
            EXPECT_TRUE(std::binary_search(shown.begin(), shown.end(), static_cast<int>(k)))
                << "Writing Block " << k;
        }
    }
    // Each text comes with its progress position, and the bar ends at 0.
    ASSERT_EQ(b.wnd.progressLog.size(), shown.size() + 1);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Each position is the zero-based index of the shown block.
        EXPECT_EQ(b.wnd.progressLog[i], shown[i] - 1);
    }
    EXPECT_EQ(b.wnd.progressLog.back(), 0);
    EXPECT_EQ(b.wnd.repaintCount, static_cast<int>(shown.size()));
    // At most: two for each written block, one per 16 ms of the load, the last.
    const auto frames = static_cast<std::size_t>(took / (16 * kFineNsPerMs));
    EXPECT_LE(shown.size(), 2 * writtenCount + frames + 2);
    // It must also stay under a quarter of all 2560 texts.
    EXPECT_LT(shown.size(), 2560u / 4);
    // Events: before every frame, and once per display frame in between.
    EXPECT_GE(b.wnd.dispatchCount, static_cast<int>(writtenCount) + 1);
    // Dispatches get the same frame allowance as the texts, without the doubling for written
    // blocks.
    EXPECT_LE(b.wnd.dispatchCount, static_cast<int>(writtenCount + frames) + 2);
}

TEST(Load, PresetLoadSkipsTheHeaderAndWritesFromBlock3072) {
    LoadBench b;
    ASSERT_TRUE(b.started);
    // Three data blocks, the second all 0xFF.
    Bytes file = test::MakePresetFile("Hall", 0x702A3B4C, 3 * 128);
    // File bytes 160 to 287, the second data block, become all 0xFF, so that block is skipped.
    std::fill(file.begin() + 32 + 128, file.begin() + 32 + 256, 0xFF);
    b.SelectPreset(file);
    // 2 selects presets; the file's own kind would decide anyway, as
    // TheFileDecidesTheKindWhenTheChoiceDisagrees shows.
    b.dlg->m_nLoadWhat = 2;
    b.dlg->OnConnectLoad();

    ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
    const sim::Received got = b.unit.Snapshot();
    ASSERT_EQ(got.blockFrames.size(), 2u);
    // The frames carry blocks 3072 and 3074; the erased block between them is left out.
    EXPECT_EQ(Address(got.blockFrames[0]), 0x060000u);
    EXPECT_EQ(Address(got.blockFrames[1]), 0x060100u);
    // The skipped block still matches, because it is all 0xFF in the file and unit memory that was
    // never written reads 0xFF.
    EXPECT_EQ(b.unit.MemoryImage(kPresetStart, 3 * 128), Bytes(file.begin() + 32, file.end()));
    EXPECT_EQ(got.endFrame.size(), 133u);
    EXPECT_EQ(got.endFrame.back(), 0x7D);

    EXPECT_EQ(b.wnd.questions, std::vector<std::string>{"Confirm Load Presets"});
    const auto texts = b.wnd.TextsOf(1011);
    // Texts number blocks from 1 over the whole memory: data block 0 at byte 393,216 is block
    // 3073, and the total 3075 is 3072 plus the 3 data blocks. The progress positions and the
    // range count only the 3 data blocks.
    const std::vector<std::string> tail = {"Writing Block 3073 of 3075",
                                           "Writing Block 3074 of 3075",
                                           "Writing Block 3075 of 3075", "All Done"};
    ASSERT_GE(texts.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()), tail);
    EXPECT_EQ(b.wnd.progressLog, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(b.wnd.Item(1010).rangeHigh, 3);
    EXPECT_EQ(b.wnd.endResult, 0);
}

TEST(Load, ShortLastBlockIsPaddedAndRepeatedInTheEndFrame) {
    test::ProgramImage image;
    // The three bytes past 327,680 make a 2561st block of 3 bytes.
    image.length = 327683;
    LoadBench b({}, image);
    ASSERT_TRUE(b.started);
    b.program[327680] = 0x01;
    b.program[327681] = 0x02;
    b.program[327682] = 0x03;
    // The file is rewritten because the constructor already wrote the unchanged program.
    b.dir.Write("BRNR15M_V6.BIN", b.program);
    b.dlg->OnConnectLoad();
    ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
    const sim::Received got = b.unit.Snapshot();
    // The last block frame has address 0x050000, byte 327,680, followed by the 3 bytes and 125
    // bytes of 0xFF padding.
    EXPECT_EQ(got.blockFrames.back(), Frame133({0xF0, 0x05, 0x00, 0x00, 0x01, 0x02, 0x03}, 0x8E));
    // The end frame carries the address FF FF FF and repeats the same padded data.
    EXPECT_EQ(got.endFrame, Frame133({0xF0, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03}, 0x86));
    // The second-to-last text, just before All Done, shows a total of 327683 / 128 = 2560, while
    // the padded block is number 2561.
    EXPECT_EQ(b.wnd.TextsOf(1011).end()[-2], "Writing Block 2561 of 2560");
}

TEST(Load, OneWrongAcknowledgementResendsTheSameFrameAndGoesOn) {
    sim::UnitConfig config;
    // Block 5 gets a wrong acknowledgement on its first try only.
    config.wrongAckTries[5] = {1};
    LoadBench b(config);
    ASSERT_TRUE(b.started);
    b.dlg->OnConnectLoad();
    ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
    const sim::Received got = b.unit.Snapshot();
    int sentOfBlock5 = 0;
    for (std::size_t i = 0; i < got.blockFrames.size(); ++i) {
        // Block 5 starts at byte 640.
        if (Address(got.blockFrames[i]) == 5 * 128) {
            ++sentOfBlock5;
            if (sentOfBlock5 == 2) {
                // The resend is byte for byte the frame sent just before it.
                EXPECT_EQ(got.blockFrames[i], got.blockFrames[i - 1]);
            }
        }
    }
    EXPECT_EQ(sentOfBlock5, 2);
    EXPECT_EQ(b.unit.MemoryImage(0, b.program.size()), b.program);
    EXPECT_EQ(b.wnd.GetItemText(1011), "All Done");
}

TEST(Load, TwoWrongAcknowledgementsFailAndTheNextPressLoadsFromTheStart) {
    sim::UnitConfig config;
    // Both tries of block 5 are answered wrongly, which ends the load.
    config.wrongAckTries[5] = {1, 2};
    LoadBench b(config);
    ASSERT_TRUE(b.started);
    b.dlg->OnConnectLoad();
    b.ExpectFailedLoadState();
    const Bytes before5(b.program.begin(), b.program.begin() + 5 * 128);
    // Frames sent before the failure: one for each non-erased block from 0 to 4, then the two
    // tries of block 5.
    const std::size_t firstLoad = NonErasedBlocks(before5) + 2;
    EXPECT_EQ(b.unit.Snapshot().blockFrames.size(), firstLoad)
        << "blocks up to 4, then block 5 twice";

    // The next press reconnects, checks the file again and loads it whole.
    b.wnd.questions.clear();
    // 1009 is Load Now; the press runs a fresh connection with a second identity request and a
    // second start frame.
    b.dlg->OnCommand(1009, 0);
    ASSERT_TRUE(b.unit.WaitForEndFrame(2000));
    const sim::Received got = b.unit.Snapshot();
    EXPECT_EQ(got.startFrames.size(), 2u);
    EXPECT_EQ(got.identityRequests, 2);
    ASSERT_GT(got.blockFrames.size(), firstLoad);
    // The frames of the second load follow those of the first in the same list, so index firstLoad
    // is the second load's first block.
    EXPECT_EQ(Address(got.blockFrames[firstLoad]), 0u)
        << "the second load starts at the first block";
    EXPECT_EQ(b.unit.MemoryImage(0, b.program.size()), b.program);
    EXPECT_EQ(b.wnd.questions, std::vector<std::string>{"Confirm Load New Program"});
    EXPECT_EQ(b.wnd.GetItemText(1011), "All Done");
}

TEST(Load, SilenceOnTheStartFrameFailsAfterItsTimeLimit) {
    sim::UnitConfig config;
    config.silentOnStart = true;
    LoadBench b(config);
    ASSERT_TRUE(b.started);
    const auto t0 = std::chrono::steady_clock::now();
    b.dlg->OnConnectLoad();
    const auto took = std::chrono::steady_clock::now() - t0;
    // Before failing, the load waits at least 10,009 ms for an answer to the start frame.
    EXPECT_GE(took, std::chrono::milliseconds(10009));
    b.ExpectFailedLoadState();
    EXPECT_TRUE(b.unit.Snapshot().blockFrames.empty());
}

TEST(Load, VersionQuestionsAndConsent) {
    struct Case {
        std::uint16_t fileVersion;
        std::deque<bool> answers;
        std::vector<std::string> questions;
        const char* mainStatus;
        bool loaded;
    };
    const std::string later = "Unit has later Version.\n Load OLD? (Not Recomended!)";
    // Against the version-5 unit, an equal file version asks Identical Versions, a lower one asks
    // the later-version question and a higher one asks only for consent. Declining a version
    // question leaves the status empty, declining consent shows User Aborted Operation, and
    // neither case sends a start frame.
    const Case cases[] = {
        {5, {true, true}, {"Identical Versions", "Confirm Load New Program"}, "All Done", true},
        {5, {false}, {"Identical Versions"}, "", false},
        {4, {true, true}, {later, "Confirm Load New Program"}, "All Done", true},
        {4, {false}, {later}, "", false},
        {6, {true}, {"Confirm Load New Program"}, "All Done", true},
        {6, {false}, {"Confirm Load New Program"}, "User Aborted Operation", false},
        {5,
         {true, false},
         {"Identical Versions", "Confirm Load New Program"},
         "User Aborted Operation",
         false},
    };
    for (const auto& c : cases) {
        test::ProgramImage image;
        image.fileVersion = c.fileVersion;
        LoadBench b({}, image);
        ASSERT_TRUE(b.started);
        b.wnd.messageAnswers = c.answers;
        b.dlg->OnConnectLoad();
        EXPECT_EQ(b.wnd.questions, c.questions) << c.fileVersion;
        EXPECT_EQ(b.wnd.GetItemText(1011), c.mainStatus) << c.fileVersion;
        EXPECT_EQ(b.wnd.ended, c.loaded);
        const sim::Received got = b.unit.Snapshot();
        EXPECT_EQ(got.startFrames.size(), c.loaded ? 1u : 0u) << c.fileVersion;
        if (!c.loaded) {
            EXPECT_TRUE(b.wnd.IsItemEnabled(1009));
            EXPECT_TRUE(b.wnd.IsItemEnabled(1004));
            EXPECT_FALSE(b.dlg->m_file.IsOpen());
            // Declining keeps the connection, so the user can choose again without reconnecting.
            EXPECT_EQ(b.dlg->m_bConnected, 1) << "the unit stays connected";
        }
    }
}

// The whole automatic mode: the command line names the file, the start
// timer connects and loads without asking for consent, and the dialog ends.
TEST(Load, AutomaticModeLoadsWithoutConsentButStillAsksAboutVersions) {
    // The file version decides the questions here too: 6 asks none, 5 still asks Identical
    // Versions.
    for (const std::uint16_t fileVersion : {std::uint16_t{6}, std::uint16_t{5}}) {
        test::ProgramImage image;
        image.fileVersion = fileVersion;
        LoadBench b({}, image);
        ASSERT_TRUE(b.started);
        test::MemoryWindow wnd;
        TermiosPort port;
        int status = -1;
        // InitInstance runs the whole session on its own window and port, and status receives the
        // exit code, 0 after a completed load.
        LoaderApp::InitInstance("- c1 s0 f" + b.path, wnd, port, &status);
        port.Close();
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(wnd.ended);
        EXPECT_EQ(wnd.endResult, 0);
        EXPECT_EQ(wnd.GetItemText(1000), "BRNR15M_V6.BIN");
        EXPECT_EQ(wnd.GetItemText(1011), "All Done");
        // Neither the load-kind choice nor a file request is shown, because the command line names
        // the file.
        EXPECT_EQ(wnd.loadWhatRuns, 0);
        EXPECT_TRUE(wnd.fileRequests.empty());
        const std::vector<std::string> asked = fileVersion == 5
                                                   ? std::vector<std::string>{"Identical Versions"}
                                                   : std::vector<std::string>{};
        EXPECT_EQ(wnd.questions, asked);
        EXPECT_EQ(b.unit.MemoryImage(0, b.program.size()), b.program);
    }
}

TEST(Load, ThePresetFileNamedOnTheCommandLineIsLoadedAsPresets) {
    LoadBench b;
    ASSERT_TRUE(b.started);
    const Bytes file = test::MakePresetFile("Club", 0x702A3B4C, 5 * 128);
    b.SelectPreset(file);
    test::MemoryWindow wnd;
    TermiosPort port;
    // Only the file is named and no status pointer is passed; the file's preset kind alone makes
    // this a preset load.
    LoaderApp::InitInstance("- f" + b.dlg->m_strFilePath, wnd, port);
    port.Close();
    EXPECT_EQ(wnd.GetItemText(1011), "All Done");
    const sim::Received got = b.unit.Snapshot();
    ASSERT_FALSE(got.blockFrames.empty());
    EXPECT_EQ(Address(got.blockFrames[0]), 0x060000u);
    EXPECT_EQ(b.unit.MemoryImage(kPresetStart, 5 * 128), Bytes(file.begin() + 32, file.end()));
    EXPECT_EQ(b.unit.MemoryImage(0, 128), Bytes(128, 0xFF))
        << "nothing written at the program's place";
}

TEST(Load, TheFileDecidesTheKindWhenTheChoiceDisagrees) {
    // Presets chosen, program file selected: loaded as a program, with its version question.
    {
        test::ProgramImage image;
        image.fileVersion = 5;
        LoadBench b({}, image);
        ASSERT_TRUE(b.started);
        // Per this test's comments, 2 chooses presets, yet the program file is loaded as a
        // program.
        b.dlg->m_nLoadWhat = 2;
        b.dlg->OnConnectLoad();
        EXPECT_EQ(b.wnd.questions,
                  (std::vector<std::string>{"Identical Versions", "Confirm Load New Program"}));
        EXPECT_EQ(b.unit.MemoryImage(0, b.program.size()), b.program);
        // The preset area at block 3072 stays erased.
        EXPECT_EQ(b.unit.MemoryImage(kPresetStart, 128), Bytes(128, 0xFF));
    }
    // Program chosen, preset file selected: loaded as presets.
    {
        LoadBench b;
        ASSERT_TRUE(b.started);
        const Bytes file = test::MakePresetFile("Room", 0x702A3B4C, 2 * 128);
        b.SelectPreset(file);
        // Per this test's comments, 0 chooses a program, yet the preset file goes to the preset
        // area.
        b.dlg->m_nLoadWhat = 0;
        b.dlg->OnConnectLoad();
        EXPECT_EQ(b.wnd.questions, std::vector<std::string>{"Confirm Load Presets"});
        EXPECT_EQ(b.unit.MemoryImage(kPresetStart, 2 * 128), Bytes(file.begin() + 32, file.end()));
    }
}

TEST(Load, AnAutomaticLoadThatDoesNotCompleteTellsTheCallerWhereItStopped) {
    struct Case {
        const char* name;
        sim::UnitConfig unit;
        bool fileMissing;
        int status;
    };
    sim::UnitConfig refusing;
    // Block 0 is answered wrongly on both tries.
    refusing.wrongAckTries[0] = {1, 2};
    sim::UnitConfig silent;
    silent.silent = true;
    // Each failure stage gives its own status: 7 for a refused block, 5 for a missing file and 4
    // for a silent unit.
    const Case cases[] = {{"unit refuses the first block", refusing, false, 7},
                          {"file missing", {}, true, 5},
                          {"unit silent", silent, false, 4}};
    for (const auto& c : cases) {
        LoadBench b(c.unit);
        ASSERT_TRUE(b.started);
        test::MemoryWindow wnd;
        TermiosPort port;
        int status = -1;
        // The user quits once the failure shows.
        LoaderApp::InitInstance("- c1 s0 f" + (c.fileMissing ? b.path + ".gone" : b.path), wnd,
                                port, &status);
        port.Close();
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_FALSE(wnd.ended) << c.name;
    }
    // Without a file on the command line the status is 0 however the dialog ends.
    test::MemoryWindow wnd;
    test::PortDouble port;
    int status = -1;
    // No file is named, and this run uses a PortDouble rather than a TermiosPort.
    LoaderApp::InitInstance("- c1", wnd, port, &status);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tolvane
