#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "app/LoaderDlg.h"
#include "image/ModelCatalogue.h"
#include "image/Sha256.h"
#include "load/LoaderFrames.h"
#include "platform/NativePort.h"
#include "res/Resource.h"
#include "ui/console/Fleet.h"
#include "ui/console/TextOut.h"

namespace tolvane::console {

namespace {

// The speeds of the window's list, for the load times of --check.
constexpr unsigned kSpeeds[] = {115200, 57600, 38400, 19200, 9600};

}  // namespace

int RunCheck(const CliOptions& o) {
    NativePort unused;
    fleet::UnitWindow wnd(res::IDD_LOADER, nullptr);
    LoaderDlg dlg(wnd, unused);
    dlg.InitModelCatalogue();
    dlg.m_nVariant = o.variant;
    std::string name = o.file;
#ifdef _WIN32
    constexpr const char* kSeparators = "/\\:";
#else
    constexpr const char* kSeparators = "/";
#endif
    if (const std::size_t slash = name.find_last_of(kSeparators); slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    // The model the name's prefix gives, unless --model names one.
    int model = o.model;
    if (model < 0) {
        std::string upper = name;
        for (char& c : upper) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        for (int m = 1; m <= kCatalogueSlots && model < 0; ++m) {
            for (const int preset : {0, 1}) {
                const char kind = preset == 0 ? 'M' : 'R';
                if (upper.size() >= 7 && upper.compare(0, 6, GetFilePrefix(m - 1, preset)) == 0 &&
                    upper[6] == kind && model < 0) {
                    model = m;
                }
            }
        }
    }
    dlg.m_nModel = model;
    dlg.m_strFileName = name;
    dlg.m_strFilePath = o.file;
    dlg.CheckImageFile();

    const std::string firm = wnd.GetItemText(res::IDC_FILE_FIRM);
    const std::string version = wnd.GetItemText(res::IDC_FILE_VERSION);
    if (dlg.m_bFileValid == 0) {
        std::string why = Quoted(firm) + " " + Quoted(version);
        if (const std::string tip = wnd.ToolTipOf(res::IDC_FILE_VERSION); !tip.empty()) {
            why += " (" + tip + ")";
        }
        if (o.json) {
            std::fputs((JsonObject()
                            .Add("event", "done")
                            .Add("exit_status", 5)
                            .Add("outcome", "file_refused")
                            .Add("reason", "the file was refused: " + why)
                            .Add("file", o.file)
                            .Add("model", model < 0 ? "" : GetUnitName(model))
                            .Text() +
                        "\n")
                           .c_str(),
                       stdout);
        }
        std::fprintf(stderr, "%s: the file was refused: %s (exit status 5)\n", kProgram,
                     why.c_str());
        return static_cast<int>(LoadOutcome::FileRefused);
    }

    const bool preset = dlg.m_nFileKind == 1;
    std::span<const std::uint8_t> sent(dlg.m_image.data(), dlg.m_image.size());
    if (preset) {
        sent = sent.subspan(kPresetHeaderLen);
    }
    std::uint64_t blocks = 0;
    std::uint64_t frames = 0;
    std::array<std::uint8_t, kBlockLen> block{};
    for (std::size_t at = 0; at < sent.size(); at += kBlockLen) {
        block.fill(0xFF);
        const std::size_t n = std::min<std::size_t>(kBlockLen, sent.size() - at);
        std::copy_n(sent.begin() + static_cast<std::ptrdiff_t>(at), n, block.begin());
        ++blocks;
        frames += IsErasedBlock(block) ? 0 : 1;
    }
    const std::string sha = Sha256Hex(sent);
    LoadReport r;
    r.bytesOnLine = kStartFrameLen + kBlockFrameLen * (frames + 1);

    if (o.json) {
        std::vector<JsonObject> times;
        for (const unsigned baud : kSpeeds) {
            times.push_back(
                JsonObject().Add("baud", baud).Add("seconds", LineLimitSeconds(r, baud), 1));
        }
        JsonObject done;
        done.Add("event", "done")
            .Add("exit_status", 0)
            .Add("outcome", "file_accepted")
            .Add("file", o.file)
            .Add("kind", preset ? "preset" : "program")
            .Add("model", GetUnitName(model))
            .Add("identity_code", Hex32(dlg.m_nFileCode))
            .Add("file_firm", firm)
            .Add("file_version", version);
        if (!preset) {
            done.Add("version", static_cast<std::int64_t>(dlg.m_nFileVersion))
                .Add("firmware", static_cast<std::int64_t>(dlg.m_nFileFirmware));
        }
        done.Add("bytes", static_cast<std::uint64_t>(dlg.m_image.size()))
            .Add("blocks", blocks)
            .Add("blocks_sent", frames)
            .Add("sha256", sha)
            .Add("load_seconds", times);
        std::fputs((done.Text() + "\n").c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    std::string text;
    text += "kind: " + std::string(preset ? "preset" : "program") + "\n";
    text += "model: " + GetUnitName(model) + "\n";
    text += "identity code: " + Hex32(dlg.m_nFileCode) + "\n";
    text += "file: " + Quoted(firm) + " " + Quoted(version) + "\n";
    text += "size: " + std::to_string(dlg.m_image.size()) + " bytes\n";
    text += "blocks: " + std::to_string(blocks) + ", " + std::to_string(frames) +
            " sent (all-0xFF blocks are not)\n";
    text += "SHA-256: " + sha + "\n";
    for (const unsigned baud : kSpeeds) {
        const double s = LineLimitSeconds(r, baud);
        char line[96];
        std::snprintf(line, sizeof line, "load at %6u bit/s: %d:%02d at the least\n", baud,
                      static_cast<int>(s) / 60, static_cast<int>(s) % 60);
        text += line;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace tolvane::console
