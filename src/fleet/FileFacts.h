// What a file would load as, checked without a port or a unit.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::fleet {

// What a load of an image file would send, checked as a load checks it but
// without a port: `tolvane-cli --check` prints it, the bench windows show it
// beside the file.
struct FileFacts {
    bool accepted = false;
    int model = -1;         // the catalogue's model (1 R13, 2 R15, 3 R15S); -1: none found
    std::string modelName;  // "R15"; empty without a model
    bool preset = false;    // a preset file; otherwise a program
    std::uint32_t identityCode = 0;
    std::string fileFirm;  // the two texts the window shows for the file
    std::string fileVersion;
    std::string why;            // why it was refused: the texts and the diagnostic beside them
    std::uint32_t version = 0;  // a program's version and firmware
    std::uint32_t firmware = 0;
    std::uint64_t bytes = 0;        // the file's size
    std::uint64_t blocks = 0;       // blocks of the image sent
    std::uint64_t blocksSent = 0;   // of which not all 0xFF (the others are skipped)
    std::string sha256;             // of the image sent (a preset without its header)
    std::uint64_t bytesOnLine = 0;  // what a load puts on the line, every frame
};

// Checks `path` for `model` (-1: the model its name's prefix gives) with the
// catalogue variant `variant`.
FileFacts CheckFile(const std::string& path, int model, int variant);

// The least time a load of the file takes at `baud`, in seconds.
double LoadSecondsAt(const FileFacts& facts, unsigned baud);

}  // namespace tolvane::fleet
