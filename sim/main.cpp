// tolvane-sim: the simulated unit on a pseudo-terminal, for demos and scripts.

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SampleImages.h"
#include "sim/SimUnit.h"

namespace {

using tolvane::sim::Received;
using tolvane::sim::SimRack;
using tolvane::sim::SimUnit;
using tolvane::sim::UnitConfig;

constexpr std::uint32_t kPresetBase = 3072 * 128;  // 0x60000, where preset loads begin
constexpr std::size_t kPresetHeaderLen = 32;
constexpr std::size_t kBlockLen = 128;
constexpr int kSampleBlocks = 2560;       // 128-byte blocks of a sample program image
// 131072 blocks of 128 bytes are 16,777,216 bytes, exactly the 2^24 byte addresses a block frame
// can reach.
constexpr int kMaxSampleBlocks = 131072;  // the 24-bit address of a block frame
constexpr int kMaxUnits = 4096;           // Linux's default limit of pseudo-terminals

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitDiffers = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoEndFrame = 3;

// Printed as is for --help. It describes every option ParseArgs accepts and every exit status main
// returns, so a new option or status needs a line here as well.
constexpr const char* kHelp =
    R"(Usage: tolvane-sim [OPTION]...
Runs the simulated unit on a new pseudo-terminal pair and prints its device path as
  TOLVANE_COM1=/dev/pts/N
on the first line of standard output, for a script to export. At the end it prints
what the unit received.

Several units:
  --units N             serve N units, each on a pseudo-terminal of its own and all
                        from one thread, with the options below applying to each;
                        prints TOLVANE_COM1= to TOLVANE_COMN=, one line a unit, and
                        at the end each unit's report with its lines marked
                        "unit K: " (default 1, unmarked)

Unit identity:
  --model r13|r15|r15s|generic
                        identity code and a matching firmware number:
                          r13      0x701A365A, firmware 150, version text R13v01
                          r15      0x701C361A, firmware 148, version text R15v01 (default)
                          r15s     0x701C2C39, firmware 148, version text R15Sv1
                          generic  0x701C7F7F, firmware 148, version text GENv01
  --code HEX            identity code (overrides the model's), e.g. 701C361A
  --firmware N          firmware number (overrides the model's)
  --version N           version number (default 5)
  --version-text TEXT   six characters of the version reply (shorter is zero-padded)
  --short 78|10         answer with the short identity reply of that type byte

Faults:
  --silent              never answer anything
  --no-start-ack        do not answer the start frame
  --wrong-ack BLOCK:TRY answer try TRY (1 = first) of block number BLOCK with 0xFB
                        instead of 0xFA (the block is then not stored); repeatable
  --garbage N           send N junk bytes (55 FA 00 FB E8 AA, repeated) before every reply
  --delay-ms N          send every reply N milliseconds late
  --close-after N       close the line when a block frame arrives after N block frames
                        were acknowledged (0: at the first block frame)
  --pace BAUD           model the wire at BAUD bit/s, 10 bits per byte, both ways

A station's bench:
  --swap-after-ms N     N ms after each load's end frame the unit is taken off (answers
                        nothing), and N ms later the next unit is put on

Ending and checking:
  --exit-after-end      exit as soon as the end frame has arrived
  --timeout-s N         give up after N seconds
  --compare FILE        check that the memory written equals the program FILE, written
                        from address 0 (0xFF where the loader skipped a block)
  --compare-preset FILE check that the memory written equals the preset FILE: its
                        32-byte header skipped, written from address 0x60000
                        (with both compares, nothing may be written outside the two files)
  --write-sample FILE   write a valid program image for the model (file version one
                        above the unit's) to FILE and exit, without opening a line
  --sample-blocks N     with --write-sample: about N of the image's blocks hold
                        data (at least 3), the others are all 0xFF and are not sent;
                        the file keeps its size. Default: about three quarters
  --sample-size BLOCKS  with --write-sample: the image's length in 128-byte blocks,
                        2560 (the default) to 131072 (16 MiB, the most a load can
                        address)
  --help                show this text

Without --exit-after-end the unit serves any number of loads until SIGINT or SIGTERM
(or the timeout); with --units, --exit-after-end waits for every unit's end frame.

Exit status:
  0  done; with a compare: the memory equals the file(s), in every unit
  1  a compare was asked and the memory differs (in one unit or more)
  2  bad command line, or a pseudo-terminal could not be opened
  3  --exit-after-end without a compare, and no end frame arrived before the timeout
     (at one unit or more)
)";

// The fault options write straight into `config`. The model-bound fields (code, firmware, version
// text) are held apart as optionals, so that after the loop ParseArgs can tell an explicit value
// from the model's default whatever the order on the command line.
struct Options {
    UnitConfig config;
    std::string model = "r15";
    std::optional<std::uint32_t> code;
    std::optional<int> firmware;
    std::optional<std::string> versionText;
    bool exitAfterEnd = false;
    // 0 means no timeout; ParseArgs only ever stores 1 or more here.
    long timeoutS = 0;
    std::string compareProgram;
    std::string comparePreset;
    std::string writeSample;
    int sampleBlocks = 0;  // 0: the sample's usual share of erased blocks
    int swapAfterMs = 0;   // 0: one unit stays on the bench
    int sampleSize = kSampleBlocks;
    int units = 1;
};

// Accepts only a string that strtol consumes to its very end. "12x", an empty string and a value
// out of long's range all fail, and `out` is left untouched on failure.
bool ParseLong(std::string_view text, int base, long& out) {
    const std::string s(text);
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno only when it fails, so a stale errno from an earlier call would otherwise
    // reject a good number.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, base);
    if (errno != 0 || end == nullptr || *end != '\0') {
        return false;
    }
    out = v;
    return true;
}

// A decimal count from 0 to 1,000,000,000, a range that always fits an int. A minus sign parses
// but is turned away here.
bool ParseCount(std::string_view text, int& out) {
    long v = 0;
    if (!ParseLong(text, 10, v) || v < 0 || v > 1'000'000'000) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// Returns false with a message on stderr; `help` is set for --help.
bool ParseArgs(int argc, char** argv, Options& o, bool& help) {
    // Each option is matched by its exact name. Options taking a value accept it either as the
    // next argument or inline after '='.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool inlineValue = false;
        // Only arguments starting with "--" are split at their first '='. For example, "--units=4"
        // becomes arg "--units" with value "4", and "--units" "4" gives the same result through
        // `next`.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        // Yields the inline value if there was one. Otherwise it consumes the following argument
        // by advancing `i`, so the outer loop skips it.
        auto next = [&](std::string_view& v) {
            if (inlineValue) {
                v = value;
                return true;
            }
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tolvane-sim: %s needs a value\n", argv[i]);
                return false;
            }
            v = argv[++i];
            return true;
        };
        // Always returns false so each branch can `return bad(v)`. The message names only the
        // option part of an inline "--opt=value".
        auto bad = [&](std::string_view v) {
            std::fprintf(stderr, "tolvane-sim: bad value for %.*s: %.*s\n",
                         static_cast<int>(arg.size()), arg.data(), static_cast<int>(v.size()),
                         v.data());
            return false;
        };
        std::string_view v;
        UnitConfig& c = o.config;
        // Returns at once, so options after --help are neither checked nor used, and the model
        // defaults are not applied.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        } else if (arg == "--silent") {
            c.silent = true;
        } else if (arg == "--no-start-ack") {
            c.silentOnStart = true;
        } else if (arg == "--exit-after-end") {
            o.exitAfterEnd = true;
        } else if (arg == "--model") {
            if (!next(v)) {
                return false;
            }
            if (v != "r13" && v != "r15" && v != "r15s" && v != "generic") {
                return bad(v);
            }
            o.model = v;
        } else if (arg == "--code") {
            long n = 0;
            if (!next(v)) {
                return false;
            }
            // The prefix is removed before parsing, so "0x701C361A", "0X701C361A" and "701C361A"
            // all give the same code.
            if (v.starts_with("0x") || v.starts_with("0X")) {
                v.remove_prefix(2);
            }
            // The value is parsed into a long and range-checked, so any 32-bit code up to FFFFFFFF
            // is accepted.
            if (!ParseLong(v, 16, n) || n < 0 || n > 0xFFFFFFFFL) {
                return bad(v);
            }
            o.code = static_cast<std::uint32_t>(n);
        } else if (arg == "--firmware") {
            int n = 0;
            if (!next(v)) {
                return false;
            }
            if (!ParseCount(v, n)) {
                return bad(v);
            }
            o.firmware = n;
        } else if (arg == "--version") {
            if (!next(v)) {
                return false;
            }
            if (!ParseCount(v, c.version)) {
                return bad(v);
            }
        } else if (arg == "--version-text") {
            if (!next(v)) {
                return false;
            }
            // Anything past six characters is dropped: "R15v01x" keeps "R15v01".
            o.versionText = std::string(v.substr(0, 6));
        } else if (arg == "--short") {
            if (!next(v)) {
                return false;
            }
            if (v != "78" && v != "10") {
                return bad(v);
            }
            c.shortReply = true;
            c.shortType = v == "78" ? 0x78 : 0x10;
        } else if (arg == "--wrong-ack") {
            if (!next(v)) {
                return false;
            }
            const auto colon = v.find(':');
            int block = 0;
            int attempt = 0;
            // Both halves must be counts, and the try must be 1 or more because tries are numbered
            // from 1. For example, "12:1" sends a wrong acknowledgement to the first frame of
            // block 12.
            if (colon == std::string_view::npos || !ParseCount(v.substr(0, colon), block) ||
                !ParseCount(v.substr(colon + 1), attempt) || attempt < 1) {
                return bad(v);
            }
            // Repeating the same BLOCK:TRY collapses into one set entry; different tries of one
            // block accumulate.
            c.wrongAckTries[static_cast<std::uint32_t>(block)].insert(attempt);
        } else if (arg == "--garbage") {
            if (!next(v)) {
                return false;
            }
            if (!ParseCount(v, c.garbageBeforeReply)) {
                return bad(v);
            }
        } else if (arg == "--delay-ms") {
            if (!next(v)) {
                return false;
            }
            if (!ParseCount(v, c.replyDelayMs)) {
                return bad(v);
            }
        } else if (arg == "--close-after") {
            if (!next(v)) {
                return false;
            }
            // Counts are never negative, so the config's -1 ("never") can only come from leaving
            // this option out.
            if (!ParseCount(v, c.closeAfterBlocks)) {
                return bad(v);
            }
        } else if (arg == "--pace") {
            int baud = 0;
            if (!next(v)) {
                return false;
            }
            // 0 is refused because it means no pacing in UnitConfig.
            if (!ParseCount(v, baud) || baud < 1) {
                return bad(v);
            }
            c.paceBaud = static_cast<std::uint32_t>(baud);
        } else if (arg == "--timeout-s") {
            int n = 0;
            if (!next(v)) {
                return false;
            }
            if (!ParseCount(v, n) || n < 1) {
                return bad(v);
            }
            o.timeoutS = n;
        } else if (arg == "--compare") {
            if (!next(v)) {
                return false;
            }
            o.compareProgram = v;
        } else if (arg == "--write-sample") {
            if (!next(v)) {
                return false;
            }
            o.writeSample = v;
        } else if (arg == "--sample-blocks") {
            if (!next(v)) {
                return false;
            }
            // Fewer than 3 blocks of data is refused, matching the help text's minimum.
            if (!ParseCount(v, o.sampleBlocks) || o.sampleBlocks < 3) {
                return bad(v);
            }
        } else if (arg == "--sample-size") {
            if (!next(v)) {
                return false;
            }
            // The image may be no shorter than the default 2560 blocks and no longer than a load
            // can address.
            if (!ParseCount(v, o.sampleSize) || o.sampleSize < kSampleBlocks ||
                o.sampleSize > kMaxSampleBlocks) {
                return bad(v);
            }
        } else if (arg == "--units") {
            if (!next(v)) {
                return false;
            }
            // Bounded by the pseudo-terminal limit, since each unit opens a pair of its own.
            if (!ParseCount(v, o.units) || o.units < 1 || o.units > kMaxUnits) {
                return bad(v);
            }
        } else if (arg == "--swap-after-ms") {
            if (!next(v)) {
                return false;
            }
            // 0 is accepted and keeps every unit on the bench for good.
            if (!ParseCount(v, o.swapAfterMs)) {
                return bad(v);
            }
        } else if (arg == "--compare-preset") {
            if (!next(v)) {
                return false;
            }
            o.comparePreset = v;
        } else {
            std::fprintf(stderr, "tolvane-sim: unknown option %s (see --help)\n", argv[i]);
            return false;
        }
    }

    // The model gives defaults; explicit options win whatever their order.
    struct Model {
        const char* name;
        std::uint32_t code;
        int firmware;  // low 7 bits: 22 for codes with 0x1A in bits 16..23, else 20
        const char* versionText;
    };
    constexpr Model kModels[] = {
        {"r13", 0x701A365A, 150, "R13v01"},
        {"r15", 0x701C361A, 148, "R15v01"},
        {"r15s", 0x701C2C39, 148, "R15Sv1"},
        {"generic", 0x701C7F7F, 148, "GENv01"},
    };
    // The model name was already validated, so exactly one entry matches. Only code, firmware and
    // version text come from the model; the version number keeps its own default or option.
    for (const Model& m : kModels) {
        if (o.model == m.name) {
            o.config.identityCode = o.code.value_or(m.code);
            o.config.firmware = o.firmware.value_or(m.firmware);
            o.config.versionText = o.versionText.value_or(m.versionText);
        }
    }
    return true;
}

// Space-separated uppercase hex of bytes[from, to), clipped to the vector's size. For example,
// {E8, 00, 1C} over 0..2 gives "E8 00".
std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    std::string s;
    char b[4];
    for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
        // Four characters suffice: a separating space, two hex digits and the terminating NUL.
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", bytes[i]);
        s += b;
    }
    return s;
}

// One line of a unit's report: marked with the unit's prefix ("unit 3: ")
// when several units run, bare when one does.
__attribute__((format(printf, 2, 3))) void Say(const std::string& prefix, const char* format, ...) {
    // The prefix is written before the formatted text, so each call must produce one whole line
    // for the marking to line up.
    std::fputs(prefix.c_str(), stdout);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// Prints one report line per counter. The optional timing lines appear only once the unit has
// measured them, and the end frame is shown last with its checksum recomputed here.
void PrintReport(const Received& r, const std::string& p) {
    Say(p, "identity requests: %d\n", r.identityRequests);
    Say(p, "version requests: %d\n", r.versionRequests);
    Say(p, "start frames: %zu\n", r.startFrames.size());
    for (const auto& f : r.startFrames) {
        Say(p, "  %s\n", Hex(f, 0, f.size()).c_str());
    }
    std::string addresses;
    if (!r.memory.empty()) {
        char range[64];
        // The memory map is ordered by address, so its first and last keys give the lowest and
        // highest stored block.
        std::snprintf(range, sizeof range, ", addresses %06X to %06X", r.memory.begin()->first,
                      r.memory.rbegin()->first);
        addresses = range;
    }
    Say(p, "block frames: %zu (blocks stored: %zu%s)\n", r.blockFrames.size(), r.memory.size(),
        addresses.c_str());
    Say(p, "bad checksums: %d\n", r.badChecksums);
    Say(p, "out of sequence: %d\n", r.outOfSequence);
    Say(p, "junk bytes: %d\n", r.junkBytes);
    Say(p, "incomplete requests: %d\n", r.incompleteRequests);
    // loadNs and shortestQuietNs stay -1 until measured, so a negative value suppresses the line
    // instead of printing a meaningless time.
    if (r.loadNs >= 0) {
        Say(p, "load on the line: %.3f s (start frame's first byte to end frame's last)\n",
            static_cast<double>(r.loadNs) / 1e9);
    }
    if (r.shortestQuietNs >= 0) {
        Say(p, "shortest quiet before a request: %.3f ms\n",
            static_cast<double>(r.shortestQuietNs) / 1e6);
    }
    if (r.endFrame.empty()) {
        Say(p, "end frame: none\n");
        return;
    }
    const auto& e = r.endFrame;
    // The checksum covers every byte but the first and the last, truncated to 8 bits. For example,
    // bytes summing to 0x1234 need a final byte of 0x34.
    unsigned sum = 0;
    bool allFF = true;
    for (std::size_t i = 1; i + 1 < e.size(); ++i) {
        sum += e[i];
        // Bytes 1 to 3 are excluded from the 0xFF test, so only the payload from offset 4 onward
        // decides whether the short "128 x FF" form is printed.
        allFF = allFF && (i < 4 || e[i] == 0xFF);
    }
    // If the payload is not all 0xFF, only its first eight bytes (offsets 4 to 11) are shown,
    // followed by "...".
    const bool sumGood = static_cast<std::uint8_t>(sum) == e.back();
    Say(p, "end frame: %s, payload %s, checksum %02X (%s)\n", Hex(e, 0, 4).c_str(),
        allFF ? "128 x FF" : (Hex(e, 4, 12) + " ...").c_str(), e.back(),
        sumGood ? "correct" : "wrong");
}

// Reads the whole file as raw bytes. It fails if the file cannot be opened or the stream reports a
// hard read error.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// One file's expected contents and the byte address they are expected at.
struct Region {
    std::uint32_t base;
    std::vector<std::uint8_t> data;  // padded with 0xFF to whole blocks, as the loader sends them
};

// Prints the verdict and its reason; true when memory holds exactly the regions.
bool CompareMemory(const SimUnit& unit, const Received& r, const std::vector<Region>& regions,
                   const std::string& p) {
    // First pass: every byte of each region must equal the unit's memory image. Unwritten memory
    // reads as 0xFF, so a block the loader skipped because it was all 0xFF in the file still
    // matches.
    for (const Region& g : regions) {
        const std::vector<std::uint8_t> image = unit.MemoryImage(g.base, g.data.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (image[i] != g.data[i]) {
                Say(p, "memory equals file: no\n");
                Say(p, "  first difference at address %06zX: memory %02X, file %02X\n", g.base + i,
                    image[i], g.data[i]);
                return false;
            }
        }
    }
    // Second pass: every stored block must start inside some region. This catches writes that the
    // first pass cannot see because they lie outside all files.
    for (const auto& entry : r.memory) {
        const std::uint32_t address = entry.first;
        bool inside = false;
        for (const Region& g : regions) {
            // The test `address - g.base < size` runs only once `address >= g.base` holds, so the
            // unsigned subtraction cannot wrap.
            inside = inside || (address >= g.base && address - g.base < g.data.size());
        }
        if (!inside) {
            Say(p, "memory equals file: no\n");
            Say(p, "  block written at address %06X, outside the file\n", address);
            return false;
        }
    }
    Say(p, "memory equals file: yes\n");
    return true;
}

// Reads a file into a new region at `base`, dropping its first `skip` bytes. A file no longer than
// `skip` gives an empty region.
bool LoadRegion(const std::string& path, std::uint32_t base, std::size_t skip,
                std::vector<Region>& regions) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(path, bytes)) {
        std::fprintf(stderr, "tolvane-sim: cannot read %s\n", path.c_str());
        return false;
    }
    Region g{base, {}};
    if (bytes.size() > skip) {
        g.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    }
    // Rounded up to whole blocks with 0xFF. For example, 300 bytes become (300 + 127) / 128 * 128
    // = 384, with 84 bytes of padding. A preset of 1056 bytes keeps 1024 after its 32-byte header,
    // which is eight blocks at 0x60000.
    g.data.resize((g.data.size() + kBlockLen - 1) / kBlockLen * kBlockLen, 0xFF);
    regions.push_back(std::move(g));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool help = false;
    if (!ParseArgs(argc, argv, o, help)) {
        return kExitUsage;
    }
    if (help) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    // Writing a sample never opens a pseudo-terminal. It uses the identity already settled by
    // ParseArgs, so --model, --code and --firmware shape the image.
    if (!o.writeSample.empty()) {
        tolvane::sim::ProgramImage image;
        image.identityCode = o.config.identityCode;
        image.firmware = static_cast<std::uint16_t>(o.config.firmware);
        // One above the unit's version, so a load of this sample is seen as newer than what the
        // unit reports.
        image.fileVersion = static_cast<std::uint16_t>(o.config.version + 1);
        image.length = static_cast<std::size_t>(o.sampleSize) * 128;
        if (o.sampleBlocks != 0) {
            // The share of erased blocks is what the requested data blocks leave over. For
            // example, 640 of 2560 blocks gives 1 - 0.25 = 0.75. Asking for more blocks than the
            // image holds caps the share at 0.
            image.erasedShare =
                1.0 - static_cast<double>(std::min(o.sampleBlocks, o.sampleSize)) / o.sampleSize;
        }
        const auto bytes = tolvane::sim::MakeProgramImage(image);
        std::ofstream out(o.writeSample, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // The check comes after the write, so it catches a file that could not be opened as well
        // as a failed write.
        if (!out) {
            std::fprintf(stderr, "tolvane-sim: cannot write %s\n", o.writeSample.c_str());
            return kExitUsage;
        }
        std::printf("wrote %s: %zu bytes, identity code %08X, file version %u\n",
                    o.writeSample.c_str(), bytes.size(), o.config.identityCode,
                    static_cast<unsigned>(image.fileVersion));
        return kExitOk;
    }
    // Files are read before the unit starts so that a wrong path fails at once.
    std::vector<Region> regions;
    if ((!o.compareProgram.empty() && !LoadRegion(o.compareProgram, 0, 0, regions)) ||
        (!o.comparePreset.empty() &&
         !LoadRegion(o.comparePreset, kPresetBase, kPresetHeaderLen, regions))) {
        return kExitUsage;
    }

    // Blocked before the thread that serves the units exists, so that it
    // inherits the mask and the signals are taken here, synchronously.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Each unit as it runs on the bench: with --swap-after-ms, the loads seen
    // so far and when it is next taken off or put on.
    struct Place {
        std::unique_ptr<SimUnit> unit;
        int loadsSeen = 0;
        std::optional<std::chrono::steady_clock::time_point> takeOffAt;
        std::optional<std::chrono::steady_clock::time_point> putOnAt;
    };
    // The rack is declared before the bench, so on every return the units are destroyed before the
    // thread that serves them.
    SimRack rack;
    // Units are held by pointer because SimUnit can be neither copied nor moved into the vector.
    std::vector<Place> bench(static_cast<std::size_t>(o.units));
    for (std::size_t i = 0; i < bench.size(); ++i) {
        bench[i].unit = std::make_unique<SimUnit>(o.config, rack);
        if (!bench[i].unit->Start()) {
            // errno is saved before the first fprintf, which may change it.
            const int err = errno;
            if (bench.size() == 1) {
                std::fprintf(stderr, "tolvane-sim: cannot open a pseudo-terminal pair\n");
            } else {
                std::fprintf(stderr,
                             "tolvane-sim: cannot open a pseudo-terminal pair for unit %zu: %s\n",
                             i + 1, std::strerror(err));
            }
            return kExitUsage;
        }
        // Lines are numbered from 1 in the same order as the report's "unit K" prefixes.
        std::printf("TOLVANE_COM%zu=%s\n", i + 1, bench[i].unit->DevicePath().c_str());
    }
    // When standard output is a pipe, it is fully buffered; flushing lets a script read the device
    // paths before the first load starts.
    std::fflush(stdout);

    // Computed even without a timeout, but consulted only when timeoutS is above 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutS);
    bool timedOut = false;
    for (;;) {
        // Each pass runs a per-unit schedule. A new end frame sets a take-off time one swap
        // interval later; at that time the unit goes off the bench and a put-on time is set one
        // interval later still.
        if (o.swapAfterMs > 0) {
            const auto now = std::chrono::steady_clock::now();
            const auto swap = std::chrono::milliseconds(o.swapAfterMs);
            for (Place& place : bench) {
                // Several end frames arriving between two passes schedule a single take-off. A
                // load ending before the take-off is due pushes the take-off later.
                if (const int loads = place.unit->EndFrames(); loads > place.loadsSeen) {
                    place.loadsSeen = loads;
                    place.takeOffAt = now + swap;
                }
                // The take-off just scheduled is never due in the same pass, because the swap
                // interval is positive.
                if (place.takeOffAt && now >= *place.takeOffAt) {
                    place.unit->SetOnBench(false);
                    place.takeOffAt.reset();
                    place.putOnAt = now + swap;
                }
                if (place.putOnAt && now >= *place.putOnAt) {
                    place.unit->SetOnBench(true);
                    place.putOnAt.reset();
                }
            }
        }
        // The loop wakes every 100 ms, so the swap times and the timeout are honoured to within
        // about that step.
        const timespec slice{0, 100'000'000};
        // The stop signals are blocked in every thread, so they arrive only here. A timeout
        // returns -1, which matches neither signal.
        const int sig = sigtimedwait(&stopSignals, nullptr, &slice);
        if (sig == SIGINT || sig == SIGTERM) {
            break;
        }
        // A timeout of 0 makes WaitForEndFrame a poll, so this check never holds up the loop. All
        // units must have an end frame before the loop ends.
        if (o.exitAfterEnd && std::all_of(bench.begin(), bench.end(), [](const Place& place) {
                return place.unit->WaitForEndFrame(0);
            })) {
            break;
        }
        if (o.timeoutS > 0 && std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            break;
        }
    }
    // Every unit is stopped before the snapshots are taken, so the report reflects final,
    // unchanging state.
    for (Place& place : bench) {
        place.unit->Stop();
    }

    if (timedOut) {
        std::printf("timed out after %ld s\n", o.timeoutS);
    }
    // `equal` counts the units whose memory matched every region. `missingEnd` records whether any
    // unit saw no end frame.
    int equal = 0;
    bool missingEnd = false;
    for (std::size_t i = 0; i < bench.size(); ++i) {
        const SimUnit& unit = *bench[i].unit;
        // A single unit's lines are left unmarked, as the help text promises.
        const std::string prefix = bench.size() > 1 ? "unit " + std::to_string(i + 1) + ": " : "";
        const Received r = unit.Snapshot();
        PrintReport(r, prefix);
        if (!regions.empty() && CompareMemory(unit, r, regions, prefix)) {
            equal += 1;
        }
        missingEnd = missingEnd || r.endFrame.empty();
    }
    int status = kExitOk;
    if (!regions.empty()) {
        if (bench.size() > 1) {
            std::printf("memories equal to the file: %d of %zu\n", equal, bench.size());
        }
        // With a compare, only the memory decides the status, even when an end frame is missing.
        // Every unit must match for the status to be 0.
        status = equal == o.units ? kExitOk : kExitDiffers;
    } else if (o.exitAfterEnd && missingEnd) {
        // Reached only without a compare. Because --exit-after-end keeps the loop running until
        // every unit has an end frame, a missing one here means a timeout or a stop signal came
        // first.
        status = kExitNoEndFrame;
    }
    std::fflush(stdout);
    return status;
}
