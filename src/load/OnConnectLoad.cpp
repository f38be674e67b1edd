// The load: the version question, then the start frame, the blocks and the end frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "app/LoaderDlg.h"
#include "image/Sha256.h"
#include "load/LoaderFrames.h"
#include "platform/FineClock.h"
#include "platform/StopRequest.h"
#include "platform/Tick.h"
#include "res/Resource.h"

namespace tolvane {

namespace {

constexpr const char* kIdenticalVersions = "Identical Versions";
constexpr const char* kUnitHasLater = "Unit has later Version.\n Load OLD? (Not Recomended!)";
constexpr const char* kConfirmProgram = "Confirm Load New Program";
constexpr const char* kConfirmPresets = "Confirm Load Presets";
constexpr const char* kUserAborted = "User Aborted Operation";
constexpr const char* kWritingBlock = "Writing Block %i of %i";
constexpr const char* kAllDone = "All Done";
constexpr const char* kLoadFailed = "Load Failed";
constexpr const char* kNoConnectionAfterLoad =
    "No Connection";  // no leading blank, unlike the connect texts

// A preset file's header is not sent; its data goes from block 3072 on.
constexpr std::uint32_t kFirstPresetBlock = 3072;

// How much longer than its own bytes' line time the unit may take to answer a
// frame, in byte-times (m_nMsPerByte ms each; Transact adds them to the
// frame's and the reply's own bytes): not milliseconds.
constexpr int kStartExtraByteTimes = 10000;
constexpr int kBlockExtraByteTimes = 5000;
constexpr int kBlockTries = 2;

// A skipped (all 0xFF) block passes no line time; what it would show is
// painted, and waiting events are let through, at most once per display
// frame while blocks are skipped.
constexpr FineNs kPaintIntervalNs = 16 * kFineNsPerMs;

}  // namespace

void LoaderDlg::OnConnectLoad() {
    // Whoever keeps a record of the loads learns of each, however it ends.
    struct Ended {
        LoaderDlg& dlg;
        std::chrono::system_clock::time_point began = std::chrono::system_clock::now();
        ~Ended() {
            if (dlg.m_onLoadEnded) {
                dlg.m_onLoadEnded(dlg, began);
            }
        }
    } ended{*this};
    ConnectToUnit();
    UpdateControls();
    if (!m_bConnected) {
        return;  // ConnectToUnit has said why
    }
    if (!m_bFileValid) {
        m_nOutcome = LoadOutcome::FileRefused;
        return;
    }

    m_btnConnect.EnableWindow(false);
    std::uint32_t progress = 0;

    // The file decides the kind of load: a preset file is never written as a
    // program with its header, a program file never from the preset address.
    const bool presetLoad = m_nFileKind == 1;

    const char* question = "";
    std::uint32_t firstBlock = 0;
    // What goes into the unit: the checked copy of the file, never the file
    // again (it may have changed since). A preset file's header is not sent;
    // the check accepted no preset file shorter than it.
    std::span<const std::uint8_t> image(m_image);
    if (presetLoad) {
        image = image.subspan(kPresetHeaderLen);
        m_nBytesRead = static_cast<std::int32_t>(kPresetHeaderLen);
        firstBlock = kFirstPresetBlock;
        question = kConfirmPresets;
    } else {
        const auto unitVersion = static_cast<std::uint32_t>(m_nUnitVersion);
        const char* versionQuestion = nullptr;
        if (unitVersion == m_nFileVersion) {
            versionQuestion = kIdenticalVersions;
        } else if (unitVersion > m_nFileVersion) {
            versionQuestion = kUnitHasLater;
        }
        if (versionQuestion != nullptr &&
            !m_wnd.MessageBox(versionQuestion, MsgButtons::OkCancel)) {
            m_wnd.SetItemText(res::IDC_MAIN_STATUS, "");
            m_btnConnect.EnableWindow(true);
            m_nOutcome = LoadOutcome::Declined;
            return;
        }
        question = kConfirmProgram;
        firstBlock = 0;
    }

    m_progress.SetRange32(0, static_cast<int>(static_cast<std::uint32_t>(m_nBlocks)));

    if (!m_bAutoLoad && !m_wnd.MessageBox(question, MsgButtons::OkCancel)) {
        m_wnd.SetItemText(res::IDC_MAIN_STATUS, kUserAborted);
        m_btnConnect.EnableWindow(true);
        m_nOutcome = LoadOutcome::Declined;
        return;
    }

    m_cbPort.EnableWindow(false);
    m_cbBaud.EnableWindow(false);
    m_btnBrowse.EnableWindow(false);
    m_wnd.EnableItem(res::IDOK, false);

    auto failLoad = [this] {
        m_wnd.SetItemText(res::IDC_MAIN_STATUS, kLoadFailed);
        m_wnd.SetItemText(res::IDC_STATUS, kNoConnectionAfterLoad);
        m_hCom.Close();
        m_nMsPerByte = 0;
        m_btnConnect.EnableWindow(true);
        m_nOutcome = LoadOutcome::LoadFailed;
    };

    m_report = LoadReport{};
    m_report.imageBytes = image.size();
    m_report.blocksTotal = static_cast<std::uint32_t>((image.size() + kBlockLen - 1) / kBlockLen);
    m_report.sha256 = Sha256Hex(image);
    m_report.startTick = GetTickCount();
    // Every frame is counted as it is handed to the port, retries included;
    // what went wrong with the last one is kept for the report.
    FrameFault lastFault = FrameFault::None;
    auto sendFrame = [this, &lastFault](std::size_t len, int rxLen, int extraByteTimes,
                                        const std::function<void()>& whileOnLine) {
        // Once a stop is asked for, no frame goes out, and a reply whose wait
        // it cut short (the read ended at once) is no reply the unit failed
        // to give: the load ends as stopped, on every system alike.
        if (StopSignal() != 0) {
            lastFault = FrameFault::Stopped;
            return -1;
        }
        m_report.bytesOnLine += len;
        // A port that fails while the reply is awaited records a new error.
        const std::string errorBefore = m_hCom.ErrorText();
        const int got = Transact(static_cast<int>(len), rxLen, extraByteTimes, 0, whileOnLine);
        if (got == rxLen) {
            lastFault = rxLen > 0 && m_rxBuf[0] != kAck ? FrameFault::Refused : FrameFault::None;
        } else if (StopSignal() != 0) {
            lastFault = FrameFault::Stopped;
        } else if (got == -1 || m_hCom.ErrorText() != errorBefore || !m_hCom.IsOpen()) {
            lastFault = FrameFault::LineLost;
        } else {
            lastFault = FrameFault::Unanswered;
        }
        return got;
    };
    auto noteFault = [this, &lastFault](std::int64_t blockNumber) {
        m_report.fault = lastFault == FrameFault::None ? FrameFault::LineLost : lastFault;
        m_report.failedBlock = blockNumber;
    };

    // Start frame.
    BuildStartFrame(
        std::span<std::uint8_t, kStartFrameLen>(m_txBuf.data(), kStartFrameLen),
        StartFrameType(m_bType10 != 0, m_bType78 != 0, m_nModel, m_nModelCount, m_unitIds));
    if (sendFrame(kStartFrameLen, 1, kStartExtraByteTimes, {}) != 1 || m_rxBuf[0] != kAck) {
        noteFault(-1);
        failLoad();
        return;
    }

    m_nBlocks += firstBlock;

    // Each block is copied into the frame, so the end frame carries what
    // the last pass left there.
    const std::span<std::uint8_t, kBlockFrameLen> frame(m_txBuf.data(), kBlockFrameLen);
    const std::span<std::uint8_t, kBlockLen> block(m_txBuf.data() + kPayloadAt, kBlockLen);
    std::uint32_t blockNumber = firstBlock;
    std::size_t at = 0;

    // What a block shows: "Writing Block n of m" and the progress count. A
    // written block's is shown while the next frame crosses the line (or
    // before the end frame), so that drawing costs the line nothing; a
    // skipped block's only once a display frame has passed since the last
    // paint, or, the last of a run, while the next frame crosses the line and
    // at the end. The texts shown keep their order and every written block's;
    // only most of a run of skipped ones are left out.
    FineNs paintedAt = 0;
    bool pending = false;
    bool pendingWritten = false;  // the state held back is a written block's
    std::uint32_t pendingBlock = 0;
    std::uint32_t pendingProgress = 0;
    auto showPending = [&] {
        if (!pending) {
            return;
        }
        char status[64];
        std::snprintf(status, sizeof status, kWritingBlock, static_cast<int>(pendingBlock + 1),
                      static_cast<int>(static_cast<std::uint32_t>(m_nBlocks)));
        m_wnd.SetItemText(res::IDC_MAIN_STATUS, status);
        m_wnd.RepaintItem(res::IDC_MAIN_STATUS);
        m_progress.SetPos(static_cast<int>(pendingProgress));
        pending = false;
        paintedAt = FineNow();
    };
    // Waiting events are let through while every frame crosses the line and,
    // while blocks are skipped, once per display frame: a close request or the
    // About box is taken up between frames, and a run of skipped blocks is
    // not slowed down by an event loop with nothing to do.
    FineNs dispatchedAt = 0;
    auto dispatch = [&] {
        m_wnd.DispatchPendingEvents();
        dispatchedAt = FineNow();
    };
    const std::function<void()> whileOnLine = [&] {
        showPending();
        dispatch();
    };
    auto fail = [&] {
        showPending();
        failLoad();
    };

    for (bool lastPass = false; !lastPass; ++blockNumber) {
        std::memset(block.data(), 0xFF, kBlockLen);
        const std::size_t count = std::min<std::size_t>(kBlockLen, image.size() - at);
        std::memcpy(block.data(), image.data() + at, count);
        at += count;
        m_nBytesRead = static_cast<std::int32_t>(count);
        lastPass = count != kBlockLen;
        const bool skipped = count != 0 && IsErasedBlock(block);
        if (count == 0 || (skipped && FineNow() - dispatchedAt >= kPaintIntervalNs)) {
            dispatch();
        }
        // A stop asked for from outside ends the load here, between frames.
        if (StopSignal() != 0) {
            m_report.fault = FrameFault::Stopped;
            m_report.failedBlock = count == 0 ? -1 : static_cast<std::int64_t>(blockNumber);
            fail();
            return;
        }
        if (count == 0) {
            continue;
        }
        if (blockNumber > kLastAddressableBlock) {
            fail();
            return;
        }
        const std::uint32_t position = progress++;
        auto keep = [&](bool written) {
            pending = true;
            pendingWritten = written;
            pendingBlock = blockNumber;
            pendingProgress = position;
        };
        if (skipped) {
            ++m_report.blocksSkipped;
            if (pending && pendingWritten) {
                showPending();  // every written block's state is shown
            }
            keep(false);
            if (FineNow() - paintedAt >= kPaintIntervalNs) {
                showPending();
            }
            continue;
        }
        // What the block before showed, if it is not on screen yet, is drawn
        // while this frame crosses the line.
        m_nChecksum = SealBlockFrame(frame, blockNumber);
        m_report.blockUnderWay = blockNumber;
        bool acknowledged = false;
        for (int attempt = 0; attempt < kBlockTries && !acknowledged; ++attempt) {
            acknowledged = sendFrame(kBlockFrameLen, 1, kBlockExtraByteTimes, whileOnLine) == 1 &&
                           m_rxBuf[0] == kAck;
        }
        if (!acknowledged) {
            noteFault(blockNumber);
            fail();
            return;
        }
        keep(true);
        ++m_report.blocksWritten;
    }
    showPending();

    // The load is complete only once the end frame has left the port whole.
    m_nChecksum = SealEndFrame(frame);
    if (sendFrame(kBlockFrameLen, 0, 0, {}) != 0 ||
        !m_hCom.Flush(DrainLimitMs(static_cast<int>(kBlockFrameLen)))) {
        m_report.fault = FrameFault::LineLost;
        m_report.endFrame = true;
        failLoad();
        return;
    }
    m_report.endTick = GetTickCount();
    m_progress.SetPos(0);
    m_wnd.SetItemText(res::IDC_MAIN_STATUS, kAllDone);
    m_btnConnect.EnableWindow(true);
    m_cbPort.EnableWindow(true);
    m_cbBaud.EnableWindow(true);
    m_btnBrowse.EnableWindow(true);
    m_wnd.EnableItem(res::IDOK, true);
    m_nOutcome = LoadOutcome::Loaded;
    m_wnd.EndDialog(0);
}

}  // namespace tolvane
