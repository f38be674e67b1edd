// The bytes of an image file as read once, shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ReadOnlyFile.h"

namespace tolvane {

// The bytes of an image file as they were read, once, held read-only. Copies
// share the one buffer: the loads of a bench all send the same bytes, and
// memory holds them once whatever the number of units.
class ImageSnapshot {
  public:
    ImageSnapshot() = default;
    ImageSnapshot(std::vector<std::uint8_t> bytes, std::string path)
        : m_bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))),
          m_path(std::move(path)) {}

    const std::uint8_t* data() const { return m_bytes ? m_bytes->data() : nullptr; }
    std::size_t size() const { return m_bytes ? m_bytes->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    // Lets the bytes go (the last holder frees them).
    void clear() {
        m_bytes.reset();
        m_path.clear();
    }
    // The path the bytes were read from.
    const std::string& Path() const { return m_path; }
    // Whether this holds bytes read from `path`.
    bool IsOf(const std::string& path) const { return m_bytes != nullptr && m_path == path; }

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_bytes;
    std::string m_path;
};

// Reads the file at `path` from its start through `file`, at most the largest
// image a unit can address and one byte more (so that a longer file is known
// as such). False, with the reason in `problem`, when it cannot be opened or a
// read fails before its end.
bool ReadImageSnapshot(ReadOnlyFile& file, const std::string& path, ImageSnapshot& snapshot,
                       std::string& problem);

}  // namespace tolvane
