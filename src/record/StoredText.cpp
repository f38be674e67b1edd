// The reversible rule that keeps any bytes as valid UTF-8 text.
#include "record/StoredText.h"

#include <cstdint>

namespace tolvane::record {

namespace {

// The private-use characters that stand for single bytes: U+F700 for 0x00
// (no database keeps it in a text), U+F780..U+F7FF for 0x80..0xFF.
constexpr std::uint32_t kByteBase = 0xF700;
constexpr std::uint32_t kFirstByteChar = kByteBase + 0x80;
constexpr std::uint32_t kLastByteChar = kByteBase + 0xFF;

bool StandsForByte(std::uint32_t code) {
    return code == kByteBase || (code >= kFirstByteChar && code <= kLastByteChar);
}

// The length of the valid UTF-8 sequence at `at` and its code point, or 0.
std::size_t ValidSequence(std::string_view s, std::size_t at, std::uint32_t& code) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || at + length > s.size()) {
        return 0;
    }
    code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[at + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void AppendByteChar(std::string& out, unsigned char byte) {
    const std::uint32_t code = kByteBase + byte;  // three bytes of UTF-8: EF 9E/9F xx
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
}

}  // namespace

std::string StoredText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t code = 0;
        const std::size_t length = ValidSequence(bytes, i, code);
        if (length != 0 && code != 0 && !StandsForByte(code)) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // Not UTF-8, a NUL, or a character that stands for a byte: each byte on its own.
        const std::size_t n = length != 0 ? length : 1;
        for (std::size_t k = 0; k < n; ++k) {
            AppendByteChar(out, static_cast<unsigned char>(bytes[i + k]));
        }
        i += n;
    }
    return out;
}

std::string OriginalBytes(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size();) {
        std::uint32_t code = 0;
        const std::size_t length = ValidSequence(stored, i, code);
        if (length == 3 && StandsForByte(code)) {
            out += static_cast<char>(code - kByteBase);
            i += 3;
        } else {
            const std::size_t n = length != 0 ? length : 1;
            out.append(stored.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace tolvane::record
