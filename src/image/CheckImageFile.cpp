// The file check. The dialog calls it from UpdateControls
// (link/ConnectToUnit.cpp) whenever a unit is connected: after each connect,
// each file choice and right before each load, which is why nothing in image/
// calls it. `tolvane-cli --check` calls it too, with no unit connected and the
// port never opened (ui/console/FileCheck.cpp).

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/LoaderDlg.h"
#include "image/FileErrors.h"
#include "image/ModelCatalogue.h"
#include "res/Resource.h"

namespace tolvane {

namespace {

// Verdict texts of an accepted file; the leading blanks belong to them.
constexpr const char* kFirmwareFormat = " Firmware: %i";
constexpr const char* kVersionFormat = " Version: %s \\ %i";
constexpr const char* kPresetFile = " Preset File";

constexpr int kKindProgram = 0;
constexpr int kKindPreset = 1;

// Both kinds: the bytes read first, and the least a file must hold.
constexpr int kHeaderBytes = 150;

// Program file layout (byte offsets, little-endian numbers).
constexpr std::uint64_t kChecksumRegion = 0x50000;  // 327,680 bytes, 1280 chunks of 256
constexpr std::size_t kSumByteOffset = 54;
constexpr std::size_t kFileVersionOffset = 128;
constexpr std::size_t kFirmwareOffset = 132;
constexpr std::uint64_t kVersionStringOffset = 0x10001;  // 5 characters
constexpr std::size_t kVersionStringLength = 5;
constexpr std::uint64_t kUnitIdOffset = 0x3FF80;  // 4 bytes

// Preset file layout: a 32-byte name header, then the data the load sends.
constexpr std::size_t kPresetIdOffset = 60;

constexpr std::uint64_t kBlockBytes = 128;
// A block frame addresses 24 bits of the unit's memory; blocks beyond that
// would wrap around to address 0. Preset loads start at block 3072.
constexpr std::uint64_t kAddressableBytes = std::uint64_t{1} << 24;
constexpr std::uint64_t kPresetFirstBlock = 3072;
constexpr std::uint64_t kMaxProgramBlocks = kAddressableBytes / kBlockBytes;       // 131,072
constexpr std::uint64_t kMaxPresetBlocks = kMaxProgramBlocks - kPresetFirstBlock;  // 128,000

std::uint32_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

std::uint32_t Le32(const std::uint8_t* p) {
    return Le16(p) | (Le16(p + 2) << 16);
}

// Blocks the load sends for `bytes` of image, a short last block included.
std::uint64_t BlocksSent(std::uint64_t bytes) {
    return (bytes + kBlockBytes - 1) / kBlockBytes;
}

// The most a snapshot holds: a preset header and the whole 24-bit address
// space. One byte more is read, so that a longer file is known as such.
constexpr std::uint64_t kMaxImageBytes = kAddressableBytes + kPresetHeaderLen;
constexpr std::size_t kReadPiece = 64 * 1024;
static_assert(kChecksumRegion % 32 == 0);

// Reads the open file from its start into `image`, at most `limit` bytes.
// False when a read fails before the end of the file.
bool ReadSnapshot(ReadOnlyFile& file, std::uint64_t limit, std::vector<std::uint8_t>& image) {
    image.clear();
    while (image.size() < limit) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, limit - image.size()));
        const std::size_t at = image.size();
        image.resize(at + want);
        const int got = file.Read(image.data() + at, static_cast<int>(want));
        image.resize(at + static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < want) {
            return file.ErrorNumber() == 0;
        }
    }
    return true;
}

// Sixteen bytes side by side; + and ^ work on each byte on its own, so a
// byte-wise sum is already a sum modulo 256.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Folds n bytes (a multiple of 32) into the running XOR and the running sum
// modulo 256.
void Accumulate(const std::uint8_t* p, std::size_t n, std::uint8_t& xorAll, std::uint8_t& sumAll) {
    Bytes16 x0{}, x1{}, s0{}, s1{};
    for (std::size_t at = 0; at < n; at += 32) {
        Bytes16 a, b;
        std::memcpy(&a, p + at, sizeof a);
        std::memcpy(&b, p + at + 16, sizeof b);
        x0 ^= a;
        x1 ^= b;
        s0 += a;
        s1 += b;
    }
    x0 ^= x1;
    s0 += s1;
    for (int i = 0; i < 16; ++i) {
        xorAll = static_cast<std::uint8_t>(xorAll ^ x0[i]);
        sumAll = static_cast<std::uint8_t>(sumAll + s0[i]);
    }
}

}  // namespace

bool ReadImageSnapshot(ReadOnlyFile& file, const std::string& path, ImageSnapshot& snapshot,
                       std::string& problem) {
    snapshot.clear();
    if (!file.Open(path)) {
        problem = file.ErrorText();
        return false;
    }
    std::vector<std::uint8_t> bytes;
    const bool complete = ReadSnapshot(file, kMaxImageBytes + 1, bytes);
    file.Close();
    if (!complete) {
        problem = file.ErrorText();
        return false;
    }
    snapshot = ImageSnapshot(std::move(bytes), path);
    return true;
}

void LoaderDlg::CheckImageFile() {
    int kind = -1;
    std::string firmwareText;
    std::string versionText;
    char versionString[kVersionStringLength + 1] = {};
    std::string fileProblem;  // why the file could not be read, for the tooltip

    // The error code of the file, 0 when it is accepted.
    const int error = [&]() -> int {
        if (m_strFileName.empty()) {
            return kErrNothingSelected;
        }

        for (char& c : m_strFileName) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        if (m_strFileName.size() >= 7) {
            if (m_strFileName[6] == 'M') {
                kind = kKindProgram;
            } else if (m_strFileName[6] == 'R') {
                kind = kKindPreset;
            }
        }

        if (m_strFileName.substr(0, 6) != GetFilePrefix(m_nModel - 1, kind) && m_nVariant != 9) {
            return kErrIncorrectType;
        }

        // The image is read once, here, and everything after this (the checks
        // below, the version questions, the frames of the load) works on this
        // copy: a file rewritten, replaced or grown after its check can't put
        // unchecked bytes into the unit. The copy is bounded by the largest
        // image a unit can address. A snapshot of this path handed to the
        // dialog (the bench's, read once for every unit) is that copy.
        if (m_sharedImage.IsOf(m_strFilePath)) {
            m_image = m_sharedImage;
        } else if (!ReadImageSnapshot(m_file, m_strFilePath, m_image, fileProblem)) {
            return kErrNotFound;
        }
        const std::uint64_t length = m_image.size();
        if (length < static_cast<std::uint64_t>(kHeaderBytes)) {
            return kErrSize;
        }
        const std::uint8_t* image = m_image.data();

        // A name that is neither a program nor a preset file has no format to check.
        if (kind != kKindProgram && kind != kKindPreset) {
            return kErrIncorrectType;
        }

        if (kind == kKindProgram) {
            m_nFileVersion = Le16(&image[kFileVersionOffset]);
            m_nFileFirmware = Le16(&image[kFirmwareOffset]);
            char text[64];
            std::snprintf(text, sizeof text, kFirmwareFormat, static_cast<int>(m_nFileFirmware));
            firmwareText = text;
            m_nBlocks = length / kBlockBytes;

            if (length < kChecksumRegion) {
                return kErrChecksum;
            }
            std::uint8_t xorAll = 0;
            std::uint8_t sumAll = 0;
            Accumulate(image, kChecksumRegion, xorAll, sumAll);
            std::memcpy(versionString, &image[kVersionStringOffset], kVersionStringLength);
            const std::uint32_t unitId = Le32(&image[kUnitIdOffset]);
            m_nFileCode = unitId;

            int code = 0;
            if (xorAll != 0xFF) {
                code = kErrChecksum;
            }
            if (sumAll != static_cast<std::uint8_t>(image[kSumByteOffset] - 1)) {
                code = kErrChecksum;
            }
            if (m_nModel != 0 && m_nVariant != 9) {
                const bool known = m_nModel >= 1 && m_nModel < static_cast<int>(m_unitIds.size());
                if (unitId != kGenericCode1C &&
                    !(known && unitId == m_unitIds[static_cast<std::size_t>(m_nModel)])) {
                    code = kErrIncorrectType;
                }
            }
            if (code == 0 && BlocksSent(length) > kMaxProgramBlocks) {
                code = kErrSize;
            }
            if (code == 0) {
                char shown[64];
                std::snprintf(shown, sizeof shown, kVersionFormat, versionString,
                              static_cast<int>(m_nFileVersion));
                versionText = shown;
            }
            return code;
        }

        // Preset file.
        firmwareText = kPresetFile;
        const auto* name = reinterpret_cast<const char*>(image);
        versionText.assign(name, strnlen(name, kPresetHeaderLen));
        m_nBlocks = (length - kPresetHeaderLen) / kBlockBytes;

        m_nFileCode = Le32(&image[kPresetIdOffset]);
        // Only catalogue models have a preset identity code.
        const bool known = m_nModel >= 1 && m_nModel < static_cast<int>(m_presetIds.size());
        if (!known ||
            Le32(&image[kPresetIdOffset]) != m_presetIds[static_cast<std::size_t>(m_nModel)]) {
            return kErrIncorrectPreset;
        }
        if (BlocksSent(length - kPresetHeaderLen) > kMaxPresetBlocks) {
            return kErrSize;
        }
        return 0;
    }();

    if (error != 0) {
        firmwareText = kErrorInFile;
        versionText = kFileErrorTexts[error];
        m_bFileValid = 0;
        m_nFileKind = -1;
        m_image.clear();
    } else {
        m_bFileValid = 1;
        m_nFileKind = kind;
    }
    m_wnd.SetItemText(res::IDC_FILE_FIRM, firmwareText);
    m_wnd.SetItemText(res::IDC_FILE_VERSION, versionText);
    m_wnd.SetItemToolTip(res::IDC_FILE_VERSION, fileProblem);
}

}  // namespace tolvane
