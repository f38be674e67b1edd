#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SampleImages.h"

namespace tolvane::test {

using sim::MakePresetFile;
using sim::MakeProgramImage;
using sim::ProgramImage;

// A fresh folder in the system's folder for temporary files, removed with everything in it when
// destroyed.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    // Writes `bytes` to Path()/name and returns the full path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

  private:
    std::string m_path;
};

// The 128-byte blocks of `data` that hold something besides 0xFF: the block
// frames a load of it sends.
std::size_t NonErasedBlocks(const std::vector<std::uint8_t>& data);

}  // namespace tolvane::test
