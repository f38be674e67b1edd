#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/LoaderDlg.h"
#include "support/MemoryWindow.h"
#include "support/PortDouble.h"

namespace tolvane::test {

inline constexpr std::uint8_t kUnitAck = 0xFA;
inline constexpr std::uint32_t kR15UnitCode = 0x701C361A;
inline constexpr std::uint32_t kGenericUnitCode = 0x701C7F7F;

// The long identity reply, 30 bytes: E8 00 1C 00, the identity code (LE) at
// 4..7, 127 - (firmware & 0x7F), firmware >> 7, version & 0x7F, version >> 7,
// then zeros.
std::vector<std::uint8_t> LongIdentityReply(std::uint32_t code, int firmware, int version);
// The version reply, 21 bytes: B8 00 14 00, zeros, six characters at 14..19, zero.
std::vector<std::uint8_t> VersionReply(const std::string& text);

// What a unit says during a connect and a load, scripted on a port double:
// one reply per Read of the loader, in order. Once the script is used up the
// unit is silent.
class ScriptedUnit {
  public:
    explicit ScriptedUnit(PortDouble& port) : m_port(port) {}

    // Answers the identity and the version request: by default an R15 unit
    // (model 2, firmware 148, version 5, version text "R15v01").
    ScriptedUnit& Identifies(std::uint32_t code = kR15UnitCode, int firmware = 148,
                             int version = 5);
    // Acknowledges the next `count` frames with 0xFA.
    ScriptedUnit& Acks(std::size_t count = 1);
    // Answers the next frame with these bytes; none is silence.
    ScriptedUnit& Says(std::vector<std::uint8_t> bytes);
    // Acknowledges the start frame and every block of `image` that holds data.
    ScriptedUnit& AcksWholeLoad(const std::vector<std::uint8_t>& image);

  private:
    PortDouble& m_port;
};

// Blocks of 128 bytes in `image` (a short last one counts) that are not all 0xFF.
std::size_t DataBlocks(const std::vector<std::uint8_t>& image);

// What the loader put on the line, read back frame by frame from the writes
// of a port double. Decoded here from the wire layout on its own, so that a
// mistake of the loader's encoders shows instead of cancelling out.
struct WireLoad {
    struct BlockFrame {
        std::uint32_t address = 0;
        std::array<std::uint8_t, 128> payload{};
        bool checksumOk = false;
    };
    std::vector<std::uint8_t> startFrame;  // empty when none was written
    std::vector<BlockFrame> blocks;        // in the order written, repeats included
    int endFrames = 0;                     // frames with the address 0xFFFFFF
    BlockFrame endFrame;                   // the last of them
    bool endLast = false;                  // nothing was written after the end frame
    bool startFirst = true;                // nothing came before the start frame
    bool wellFormed = true;                // every write was one whole frame of a known kind
};
// Decodes the writes from index `firstWrite` on (the identification's two
// requests come before).
WireLoad ReadWire(const PortDouble& port, std::size_t firstWrite = 2);

// A loader on an in-memory window and a port double, "COM 1" at 115200
// bit/s and the given file selected: a whole connect and load runs against
// the scripted unit, with no line and no simulated unit behind it.
struct DoubleLoadBench {
    explicit DoubleLoadBench(const std::string& path, const std::string& name, bool autoLoad) {
        dlg.DoDataExchange();
        dlg.InitModelCatalogue();
        wnd.SetCurSel(1004, 0);
        wnd.SetCurSel(1005, 0);
        dlg.m_strFilePath = path;
        dlg.m_strFileName = name;
        dlg.m_bAutoLoad = autoLoad;
    }
    MemoryWindow wnd{102};
    PortDouble port;
    LoaderDlg dlg{wnd, port};
    ScriptedUnit unit{port};
};

}  // namespace tolvane::test
