#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::fleet {

// A text shown to a person on one line: in double quotes, with \\, \", \n,
// \r, \t and \xNN for every other byte below 0x20, 0x7F and above, so that
// leading blanks, line breaks and bytes of the unit's own text stay visible.
std::string Quoted(std::string_view text);

// A JSON string literal of `text`: quotes, backslashes and control characters
// escaped; each byte above 0x7F written as \u0080 to \u00FF, the byte's value
// (texts are 8-bit characters, not necessarily UTF-8).
std::string JsonString(std::string_view text);

// One JSON object built member by member, written as one line.
class JsonObject {
  public:
    JsonObject& Add(std::string_view key, std::string_view text);
    JsonObject& Add(std::string_view key, const char* text) {
        return Add(key, std::string_view(text));
    }
    JsonObject& Add(std::string_view key, std::int64_t number);
    JsonObject& Add(std::string_view key, int number) {
        return Add(key, static_cast<std::int64_t>(number));
    }
    JsonObject& Add(std::string_view key, std::uint32_t number) {
        return Add(key, static_cast<std::int64_t>(number));
    }
    JsonObject& Add(std::string_view key, std::uint64_t number);
    // A real number with `decimals` places; not finite numbers become null.
    JsonObject& Add(std::string_view key, double number, int decimals);
    JsonObject& Add(std::string_view key, bool value);
    // A member whose value is another object.
    JsonObject& Add(std::string_view key, const JsonObject& object);
    // A member whose value is an array of objects.
    JsonObject& Add(std::string_view key, const std::vector<JsonObject>& objects);

    // The object as text, without a line end.
    std::string Text() const { return "{" + m_members + "}"; }

  private:
    void Key(std::string_view key);
    std::string m_members;
};

}  // namespace tolvane::fleet
