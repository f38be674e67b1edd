// Any bytes kept as valid text in the record, reversibly.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::record {

// How a text from outside (a unit's version text, an adapter's name, a file
// name) is kept in the record, where every text is valid UTF-8: valid UTF-8
// is kept as it is; every byte of a sequence that is not valid UTF-8 (an
// erased unit answers with bytes 0xFF), and the byte 0x00 that no database
// keeps in a text, becomes the character U+F700 + byte (U+F700 and
// U+F780..U+F7FF, of the Private Use Area). A character of those in the text
// itself is kept the same way, byte by byte, so the rule is reversible:
// OriginalBytes(StoredText(b)) == b for any bytes b.
std::string StoredText(std::string_view bytes);
std::string OriginalBytes(std::string_view stored);

}  // namespace tolvane::record
