#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

// A JSON value, as far as the tests read one.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's bytes: \u0000 to \u00FF become one byte each
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool Has(const std::string& key) const { return members.count(key) != 0; }
    const Json& operator[](const std::string& key) const;
};

// Parses one JSON text strictly: nothing may follow the value; strings hold
// no raw control characters and no raw bytes above 0x7F (everything outside
// printable ASCII must be escaped); escapes beyond \u00FF are refused, as the
// loader writes none. std::nullopt with `error` set when the text is no valid JSON.
std::optional<Json> ParseJson(const std::string& text, std::string& error);
// The same, taking the characters of UTF-8 text as they stand in a string
// (--history --json writes the record's texts as characters).
std::optional<Json> ParseJsonUtf8(const std::string& text, std::string& error);

}  // namespace tolvane::test
