// SHA-256 of a byte string, as lower-case hex.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tolvane {

// SHA-256 (FIPS 180-4) of a byte string.
std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> data);

// The same as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> data);

}  // namespace tolvane
