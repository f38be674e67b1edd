/*
 * Test helpers for files: TempDir creates a randomly named folder under the system temporary path
 * and deletes its whole tree on destruction, with Write placing files inside it; NonErasedBlocks
 * counts the 128-byte blocks that are not all 0xFF.
 */
#include "support/ImageFiles.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace tolvane::test {

TempDir::TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        return;
    }
    // Seeded from the clock and the object's address, so TempDirs made at nearly the same moment
    // are likely to pick different names.
    std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(this));
    // create_directory is false when the name exists: then another name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("tolvane-test-" + std::to_string(random() % 1000000000));
        if (fs::create_directory(candidate, ec) && !ec) {
            m_path = candidate.generic_string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A failed constructor leaves the path empty, and then nothing is removed.
    if (!m_path.empty()) {
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string TempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = m_path + "/" + name;
    // The name is UTF-8, also where the narrow file functions take another code page.
    std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())),
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::size_t NonErasedBlocks(const std::vector<std::uint8_t>& data) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < data.size(); at += 128) {
        // The last block may be short: 300 bytes give blocks 0–127, 128–255 and 256–299, three in
        // all.
        const auto end = data.begin() + static_cast<long>(std::min(data.size(), at + 128));
        n += std::any_of(data.begin() + static_cast<long>(at), end,
                         [](std::uint8_t b) { return b != 0xFF; })
                 ? 1
                 : 0;
    }
    return n;
}

}  // namespace tolvane::test
