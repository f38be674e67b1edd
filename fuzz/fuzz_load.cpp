// The whole load (connect, file check, start frame, blocks, end frame) of an
// automatic run, against a unit whose answers to the frames are arbitrary.
//
// Input layout:
//   byte 0     flags:
//                bit 0  a preset file instead of a program file
//                bit 1  the unit reports the generic identity code (variant 9); programs only
//                bit 2  the version question, when asked, is answered Cancel
//                bit 3  the program file carries the generic identity code, not R15's
//                bit 4  9600 bit/s (2 ms per byte in every read limit)
//                bit 5  the transmitter never empties (WaitTxEmpty and Flush time out)
//                bit 6  only the flush times out
//                bit 7  a stop is requested at the event dispatch numbered by byte 1
//   byte 1     that dispatch, counted from 1 (one dispatch before each block is read)
//   bytes 2-4  file length (LE): a program 327,680 + v % 72,321 bytes, a preset 150 + v % 8,192
//   bytes 5-7  where the content goes in the file (LE, modulo the length)
//   bytes 8-9  length S of the answer script (LE)
//   S bytes    the unit's answers after identification, one per read: a length
//              byte L and L bytes (L = 0: silence); then silence for ever
//   the rest   content, copied into a file of 0xFF at the place above
// The file is then made valid: identity codes and, for a program, the two
// checksum bytes (54 and 200) are fixed as the file check wants them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "app/LoaderDlg.h"
#include "image/Sha256.h"
#include "platform/StopRequest.h"
#include "res/Resource.h"
#include "support/ScriptedUnit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tolvane::LoadOutcome;

constexpr std::size_t kRegion = 327680;
constexpr std::size_t kMaxProgram = 400000;
constexpr std::size_t kMinPreset = 150;
constexpr std::size_t kPresetSpan = 8192;
constexpr std::size_t kPresetHeader = 32;
constexpr std::size_t kSumByte = 54;
constexpr std::size_t kBalanceByte = 200;
constexpr std::size_t kFileVersionAt = 128;
constexpr std::size_t kUnitIdAt = 0x3FF80;
constexpr std::size_t kPresetIdAt = 60;
constexpr std::uint32_t kR15PresetId = 0x702A3B4C;
constexpr std::uint32_t kUnitVersion = 5;
constexpr std::size_t kBlock = 128;
constexpr std::uint32_t kPresetFirstBlock = 3072;
const Bytes kStartFrame70 = {0xF0, 0x00, 0x07, 0x70, 0x01, 0x2A, 0x2C, 0x3E};

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint32_t Le(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            std::uint32_t b = 0;
            if (n > 0) {
                b = *p++;
                --n;
            }
            v |= b << (8 * i);
        }
        return v;
    }
    Bytes Take(std::size_t k) {
        k = std::min(k, n);
        Bytes out(p, p + k);
        p += k;
        n -= k;
        return out;
    }
};

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A file of 0xFF with the content at `at`, made to pass the file check.
Bytes MakeFile(bool preset, bool genericCode, std::size_t length, std::size_t at,
               const Bytes& content) {
    Bytes b(length, 0xFF);
    at %= length;
    std::copy_n(content.begin(), std::min(content.size(), length - at),
                b.begin() + static_cast<std::ptrdiff_t>(at));
    if (preset) {
        PutLe32(b, kPresetIdAt, kR15PresetId);
        return b;
    }
    PutLe32(b, kUnitIdAt,
            genericCode ? tolvane::test::kGenericUnitCode : tolvane::test::kR15UnitCode);
    // Byte 200 makes the sum of all bytes but byte 54 0xFF; byte 54 then makes the XOR 0xFF.
    const std::uint8_t* p = b.data();
    unsigned sum = 0;
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < kRegion; ++i) {
        if (i != kSumByte && i != kBalanceByte) {
            sum += p[i];
            x ^= p[i];
        }
    }
    b[kBalanceByte] = static_cast<std::uint8_t>(0xFFu - sum);
    b[kSumByte] = static_cast<std::uint8_t>(x ^ b[kBalanceByte] ^ 0xFFu);
    return b;
}

// One file for all runs, in memory: /proc/self/fd/N opens it as a regular file.
struct MemFile {
    int fd = -1;
    std::string path;
};

const MemFile& TheFile() {
    static const MemFile file = [] {
        MemFile f;
        f.fd = memfd_create("fuzz_load", MFD_CLOEXEC);
        FUZZ_CHECK(f.fd >= 0);
        f.path = "/proc/self/fd/" + std::to_string(f.fd);
        return f;
    }();
    return file;
}

void WriteFile(const Bytes& b) {
    const int fd = TheFile().fd;
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t w = pwrite(fd, b.data() + done, b.size() - done, static_cast<off_t>(done));
        FUZZ_CHECK(w > 0);
        done += static_cast<std::size_t>(w);
    }
}

bool Erased(const Bytes& block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t v) { return v == 0xFF; });
}

// Whether block i of the image is all 0xFF once filled up: its own bytes are.
std::vector<bool> ErasedBlocks(const Bytes& image) {
    std::vector<bool> erased((image.size() + kBlock - 1) / kBlock);
    for (std::size_t i = 0; i < erased.size(); ++i) {
        const std::uint8_t* p = image.data() + i * kBlock;
        const std::size_t n = std::min(kBlock, image.size() - i * kBlock);
        erased[i] = std::all_of(p, p + n, [](std::uint8_t v) { return v == 0xFF; });
    }
    return erased;
}

// Block i of the image, filled up to 128 bytes with 0xFF.
Bytes BlockOf(const Bytes& image, std::size_t i) {
    Bytes block(kBlock, 0xFF);
    const std::size_t from = i * kBlock;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from),
                std::min(kBlock, image.size() - from), block.begin());
    return block;
}

// What the load must do with these answers, worked out from the rules of the
// exchange alone.
struct Expected {
    LoadOutcome outcome = LoadOutcome::Loaded;
    bool startFrame = false;
    std::vector<std::pair<std::uint32_t, int>> blockFrames;  // address, tries
    std::uint32_t acked = 0;
    bool endFrame = false;
};

Expected Predict(const Bytes& image, const std::vector<bool>& erased, std::uint32_t firstBlock,
                 bool declined, int stopAt, std::deque<Bytes> answers, bool endLeaves) {
    Expected e;
    if (declined) {
        e.outcome = LoadOutcome::Declined;
        return e;
    }
    auto acknowledged = [&answers] {
        Bytes a;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        return !a.empty() && a[0] == tolvane::test::kUnitAck;
    };
    e.startFrame = true;
    if (!acknowledged()) {
        e.outcome = LoadOutcome::LoadFailed;
        return e;
    }
    // One pass per 128 bytes read, and one more that reads nothing when the
    // length is a multiple of 128.
    const std::size_t passes = image.size() / kBlock + 1;
    for (std::size_t i = 0; i < passes; ++i) {
        if (stopAt == static_cast<int>(i) + 1) {
            e.outcome = LoadOutcome::LoadFailed;
            return e;
        }
        if (i * kBlock >= image.size()) {
            break;
        }
        if (erased[i]) {
            continue;
        }
        const auto address = static_cast<std::uint32_t>((firstBlock + i) * kBlock);
        int tries = 0;
        bool ok = false;
        while (tries < 2 && !ok) {
            ++tries;
            ok = acknowledged();
        }
        e.blockFrames.emplace_back(address, tries);
        if (!ok) {
            e.outcome = LoadOutcome::LoadFailed;
            return e;
        }
        ++e.acked;
    }
    e.endFrame = true;
    e.outcome = endLeaves ? LoadOutcome::Loaded : LoadOutcome::LoadFailed;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every "COM n" names a device, so that no run looks through /dev.
    for (int n = 1; n <= 8; ++n) {
        setenv(("TOLVANE_COM" + std::to_string(n)).c_str(), "/dev/null", 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint32_t flags = in.Le(1);
    const std::uint32_t stopByte = in.Le(1);
    const int stopAt = (flags & 0x80) != 0 ? static_cast<int>(stopByte) : 0;
    const std::uint32_t lengthChoice = in.Le(3);
    const std::uint32_t at = in.Le(3);
    const Bytes scriptBytes = in.Take(in.Le(2));
    Reader script{scriptBytes.data(), scriptBytes.size()};
    std::deque<Bytes> answers;
    while (script.n > 0) {
        answers.push_back(script.Take(script.Le(1)));
    }
    const Bytes content = in.Take(in.n);

    const bool preset = (flags & 0x01) != 0;
    const bool genericUnit = !preset && (flags & 0x02) != 0;
    const bool cancelVersion = (flags & 0x04) != 0;
    const bool genericCode = (flags & 0x08) != 0;
    const int baudSel = (flags & 0x10) != 0 ? 4 : 0;
    const bool drains = (flags & 0x20) == 0;
    const bool flushes = (flags & 0x40) == 0;

    const std::size_t length = preset ? kMinPreset + lengthChoice % kPresetSpan
                                      : kRegion + lengthChoice % (kMaxProgram - kRegion + 1);
    const Bytes file = MakeFile(preset, genericCode, length, at, content);
    WriteFile(file);
    const Bytes image = preset ? Bytes(file.begin() + kPresetHeader, file.end()) : file;
    const std::uint32_t firstBlock = preset ? kPresetFirstBlock : 0;
    const std::uint32_t fileVersion =
        preset ? 0
               : static_cast<std::uint32_t>(file[kFileVersionAt] | file[kFileVersionAt + 1] << 8);
    const bool versionAsked = !preset && fileVersion <= kUnitVersion;

    tolvane::test::DoubleLoadBench b(TheFile().path,
                                     preset ? "BRNR15R_FUZZ.BIN" : "BRNR15M_FUZZ.BIN", true);
    b.wnd.SetCurSel(1005, baudSel);
    if (genericUnit) {
        b.dlg.m_nVariant = 9;
        b.unit.Identifies(tolvane::test::kGenericUnitCode, 148, kUnitVersion);
    } else {
        b.unit.Identifies();
    }
    for (const Bytes& a : answers) {
        b.unit.Says(a);
    }
    b.port.drainSucceeds = drains;
    b.port.flushSucceeds = flushes;
    b.wnd.messageAnswers.push_back(!cancelVersion);
    if (stopAt > 0) {
        b.wnd.onDispatch = [stopAt](int n) {
            if (n == stopAt) {
                tolvane::RequestStop(SIGTERM);
            }
        };
    }

    b.dlg.OnConnectLoad();
    tolvane::ClearStopRequest();

    // The file is valid and the unit answers its identification: the load runs.
    FUZZ_CHECK(b.dlg.m_bConnected == 1);
    FUZZ_CHECK(b.dlg.m_bFileValid == 1);
    FUZZ_CHECK(b.dlg.m_nFileKind == (preset ? 1 : 0));
    FUZZ_CHECK(b.wnd.questions.size() == (versionAsked ? 1u : 0u));
    FUZZ_CHECK(b.port.written.size() >= 2);

    const std::vector<bool> erased = ErasedBlocks(image);
    const Expected e = Predict(image, erased, firstBlock, versionAsked && cancelVersion, stopAt,
                               answers, drains && flushes);
    const LoadOutcome outcome = b.dlg.m_nOutcome;
    const tolvane::test::WireLoad wire = tolvane::test::ReadWire(b.port);
    // FUZZ_LOAD_TRACE=1 tells what a run did, for reading a finding or a seed.
    static const bool trace = std::getenv("FUZZ_LOAD_TRACE") != nullptr;
    if (trace) {
        std::fprintf(stderr,
                     "fuzz_load: %s, %zu bytes from block %u, outcome %d (expected %d), "
                     "%zu block frames (%zu expected), end frames %d, questions %zu\n",
                     preset ? "preset" : "program", image.size(), firstBlock,
                     static_cast<int>(outcome), static_cast<int>(e.outcome), wire.blocks.size(),
                     e.blockFrames.size(), wire.endFrames, b.wnd.questions.size());
        std::string calls;
        for (const std::string& c : b.port.calls) {
            calls += " " + c;
        }
        std::fprintf(stderr, "fuzz_load: port calls:%s\n", calls.c_str());
    }
    FUZZ_CHECK(wire.wellFormed && wire.startFirst);
    FUZZ_CHECK(wire.startFrame == (e.startFrame ? kStartFrame70 : Bytes{}));
    FUZZ_CHECK(outcome == e.outcome);
    // Block frames: sound checksums, addresses rising, a retry repeats its
    // frame, never a third try, nothing beyond the image, payload = the image.
    const std::uint32_t base = firstBlock * kBlock;
    std::vector<std::pair<std::uint32_t, int>> sent;
    for (std::size_t k = 0; k < wire.blocks.size(); ++k) {
        const auto& f = wire.blocks[k];
        FUZZ_CHECK(f.checksumOk);
        FUZZ_CHECK(f.address % kBlock == 0 && f.address >= base && f.address < base + image.size());
        const std::size_t index = (f.address - base) / kBlock;
        FUZZ_CHECK(Bytes(f.payload.begin(), f.payload.end()) == BlockOf(image, index));
        if (k > 0 && wire.blocks[k - 1].address == f.address) {
            FUZZ_CHECK(sent.back().second == 1);
            sent.back().second = 2;
        } else {
            FUZZ_CHECK(k == 0 || wire.blocks[k - 1].address < f.address);
            sent.emplace_back(f.address, 1);
        }
    }
    FUZZ_CHECK(sent == e.blockFrames);
    FUZZ_CHECK(wire.endFrames == (e.endFrame ? 1 : 0));

    // Every frame's read limit follows the line speed; the end frame is not answered.
    const std::uint32_t m = baudSel == 4 ? 2 : 1;
    for (std::size_t r = 2; r < b.port.readTimeouts.size(); ++r) {
        FUZZ_CHECK(b.port.readTimeouts[r] == m * (r == 2 ? 10009u : 5134u));
    }

    if (e.endFrame) {
        FUZZ_CHECK(wire.endLast && wire.endFrame.checksumOk);
        // The end frame carries the last block when it was short and sent, else erased bytes.
        const std::size_t last = (image.size() - 1) / kBlock;
        const Bytes lastBlock = BlockOf(image, last);
        const bool shortSent = image.size() % kBlock != 0 && !Erased(lastBlock);
        FUZZ_CHECK(Bytes(wire.endFrame.payload.begin(), wire.endFrame.payload.end()) ==
                   (shortSent ? lastBlock : Bytes(kBlock, 0xFF)));
    }

    const tolvane::LoadReport& report = b.dlg.m_report;
    switch (outcome) {
        case LoadOutcome::Loaded: {
            // The unit's memory rebuilt from the frames is the image, erased blocks absent.
            std::map<std::uint32_t, Bytes> memory;
            for (const auto& f : wire.blocks) {
                memory[f.address] = Bytes(f.payload.begin(), f.payload.end());
            }
            std::uint32_t dataBlocks = 0;
            const std::uint32_t blocks =
                static_cast<std::uint32_t>((image.size() + kBlock - 1) / kBlock);
            for (std::uint32_t i = 0; i < blocks; ++i) {
                const auto it = memory.find(base + i * static_cast<std::uint32_t>(kBlock));
                if (erased[i]) {
                    FUZZ_CHECK(it == memory.end());
                } else {
                    ++dataBlocks;
                    FUZZ_CHECK(it != memory.end() && it->second == BlockOf(image, i));
                }
            }
            FUZZ_CHECK(memory.size() == dataBlocks);
            FUZZ_CHECK(report.blocksWritten == dataBlocks);
            FUZZ_CHECK(report.blocksWritten + report.blocksSkipped == blocks);
            FUZZ_CHECK(report.blocksTotal == blocks);
            FUZZ_CHECK(report.imageBytes == image.size());
            FUZZ_CHECK(report.sha256 == tolvane::Sha256Hex(image));
            std::uint64_t onLine = 0;
            for (std::size_t w = 2; w < b.port.written.size(); ++w) {
                onLine += b.port.written[w].size();
            }
            FUZZ_CHECK(report.bytesOnLine == onLine);
            FUZZ_CHECK(b.wnd.GetItemText(tolvane::res::IDC_MAIN_STATUS) == "All Done");
            FUZZ_CHECK(b.wnd.ended && b.wnd.endResult == 0);
            FUZZ_CHECK(b.port.IsOpen() && b.dlg.m_nMsPerByte == m);
            FUZZ_CHECK(b.port.calls.back() == "flush");
            break;
        }
        case LoadOutcome::LoadFailed: {
            FUZZ_CHECK(report.blocksWritten == e.acked);
            FUZZ_CHECK(b.wnd.GetItemText(tolvane::res::IDC_MAIN_STATUS) == "Load Failed");
            FUZZ_CHECK(b.wnd.GetItemText(tolvane::res::IDC_STATUS) == "No Connection");
            FUZZ_CHECK(!b.wnd.ended);
            FUZZ_CHECK(!b.port.IsOpen() && b.dlg.m_nMsPerByte == 0);
            FUZZ_CHECK(b.port.calls.back() == "close");
            // Closed without a flush first, unless it was the end frame's flush that ran out.
            const std::size_t flushCalls = static_cast<std::size_t>(
                std::count(b.port.calls.begin(), b.port.calls.end(), "flush"));
            FUZZ_CHECK(flushCalls == (e.endFrame && drains ? 1u : 0u));
            break;
        }
        case LoadOutcome::Declined:
            FUZZ_CHECK(b.port.written.size() == 2);
            FUZZ_CHECK(b.port.IsOpen());
            FUZZ_CHECK(!b.wnd.ended);
            break;
        default:
            FUZZ_CHECK(false);
    }
    return 0;
}
