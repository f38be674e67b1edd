// What a file would load as, for --check and the bench windows: the file check run without a port.
#include "fleet/FileFacts.h"

#include <algorithm>
#include <array>
#include <span>

#include "app/LoaderDlg.h"
#include "fleet/TextOut.h"
#include "fleet/UnitWindow.h"
#include "image/ModelCatalogue.h"
#include "image/Sha256.h"
#include "load/LoaderFrames.h"
#include "res/Resource.h"

namespace tolvane::fleet {

namespace {

// A port the check never opens.
class NoPort final : public SerialPort {
  public:
    bool Open(const std::string&) override { return false; }
    bool IsOpen() const override { return false; }
    void Close() override {}
    bool GetState(LineSettings&) override { return false; }
    bool SetState(const LineSettings&) override { return false; }
    void PurgeRx() override {}
    bool CtsHold() override { return false; }
    int Write(const std::uint8_t*, int) override { return -1; }
    bool WaitTxEmpty(std::uint32_t) override { return false; }
    bool Flush(std::uint32_t) override { return false; }
    int Read(std::uint8_t*, int, std::uint32_t) override { return -1; }
    int ErrorNumber() const override { return 0; }
    const std::string& ErrorText() const override { return m_none; }
    const std::string& DevicePath() const override { return m_none; }

  private:
    std::string m_none;
};

// The model the name's prefix gives; -1 when none does.
int ModelOfName(const std::string& name) {
    // Upper-cases ASCII letters only, so the prefix match ignores case; other bytes are left as
    // they are.
    std::string upper = name;
    for (char& c : upper) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    // Slot m-1 gives model m, so a model number is never 0 here. A name matches when its first six
    // characters equal that slot's prefix and its seventh is 'M' for preset 0 or 'R' for preset 1.
    // Names shorter than seven characters give -1.
    for (int m = 1; m <= kCatalogueSlots; ++m) {
        for (const int preset : {0, 1}) {
            const char kind = preset == 0 ? 'M' : 'R';
            if (upper.size() >= 7 && upper.compare(0, 6, GetFilePrefix(m - 1, preset)) == 0 &&
                upper[6] == kind) {
                return m;
            }
        }
    }
    return -1;
}

}  // namespace

FileFacts CheckFile(const std::string& path, int model, int variant) {
    // The loader dialog needs a port, and NoPort fails every call, so the check can never reach a
    // unit.
    NoPort unused;
    UnitWindow wnd(res::IDD_LOADER, nullptr);
    LoaderDlg dlg(wnd, unused);
    dlg.InitModelCatalogue();
    dlg.m_nVariant = variant;
    std::string name = path;
#ifdef _WIN32
    constexpr const char* kSeparators = "/\\:";
#else
    constexpr const char* kSeparators = "/";
#endif
    // Only the base name is matched against prefixes. On Windows, a backslash or a drive colon
    // also ends the directory part.
    if (const std::size_t slash = name.find_last_of(kSeparators); slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    FileFacts f;
    // An explicit --model wins over the name. A result of -1 leaves modelName empty.
    f.model = model >= 0 ? model : ModelOfName(name);
    f.modelName = f.model < 0 ? std::string() : GetUnitName(f.model);
    dlg.m_nModel = f.model;
    dlg.m_strFileName = name;
    dlg.m_strFilePath = path;
    dlg.CheckImageFile();

    // The dialog reports through its window's items, so the facts are read back from them.
    f.fileFirm = wnd.GetItemText(res::IDC_FILE_FIRM);
    f.fileVersion = wnd.GetItemText(res::IDC_FILE_VERSION);
    // A rejected file gives the quoted firm and version texts, plus the version tooltip when it
    // has one.
    if (dlg.m_bFileValid == 0) {
        f.why = Quoted(f.fileFirm) + " " + Quoted(f.fileVersion);
        if (const std::string tip = wnd.ToolTipOf(res::IDC_FILE_VERSION); !tip.empty()) {
            f.why += " (" + tip + ")";
        }
        return f;
    }
    f.accepted = true;
    f.preset = dlg.m_nFileKind == 1;
    f.identityCode = dlg.m_nFileCode;
    f.version = dlg.m_nFileVersion;
    f.firmware = dlg.m_nFileFirmware;
    f.bytes = dlg.m_image.size();
    std::span<const std::uint8_t> sent(dlg.m_image.data(), dlg.m_image.size());
    // A preset's header is not sent, so the blocks and the hash cover only the bytes after it.
    if (f.preset) {
        sent = sent.subspan(kPresetHeaderLen);
    }
    std::array<std::uint8_t, kBlockLen> block{};
    // The last partial block is padded with 0xFF. For example, 2.5 blocks' worth of bytes makes 3
    // blocks. Blocks that IsErasedBlock accepts count in blocks but not in blocksSent.
    for (std::size_t at = 0; at < sent.size(); at += kBlockLen) {
        block.fill(0xFF);
        const std::size_t n = std::min<std::size_t>(kBlockLen, sent.size() - at);
        std::copy_n(sent.begin() + static_cast<std::ptrdiff_t>(at), n, block.begin());
        ++f.blocks;
        f.blocksSent += IsErasedBlock(block) ? 0 : 1;
    }
    f.sha256 = Sha256Hex(sent);
    // One start frame, then one block frame for each sent block plus one more. For example, 10
    // sent blocks give kStartFrameLen + 11 × kBlockFrameLen.
    f.bytesOnLine = kStartFrameLen + kBlockFrameLen * (f.blocksSent + 1);
    return f;
}

double LoadSecondsAt(const FileFacts& facts, unsigned baud) {
    // Only bytesOnLine is filled in, so the estimate rests on line bytes alone.
    LoadReport r;
    r.bytesOnLine = facts.bytesOnLine;
    return LineLimitSeconds(r, baud);
}

}  // namespace tolvane::fleet
