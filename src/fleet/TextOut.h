// Quoting, escaping and JSON text: the one rule every window shows a unit's texts by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::fleet {

// A text shown to a person on one line: in double quotes, with \\, \", \n,
// \r, \t and \xNN for every other byte below 0x20, 0x7F and above, so that
// leading blanks, line breaks and bytes of the unit's own text stay visible.
std::string Quoted(std::string_view text);

// The one rule for a text from outside (a unit, an adapter, a file, the
// record) shown on a terminal, in a table or a status line: valid UTF-8 is
// kept as it is, but every control character (bytes 0x00-0x1F and 0x7F, and
// U+0080-U+009F, the C1 controls) and every byte that is not part of valid
// UTF-8 is written as \xNN, one per byte, and a backslash is doubled, so
// that no text can move the cursor, change colours or pass for another.
std::string Printable(std::string_view text);

// A cell of CSV (RFC 4180): NULL (nullopt) is an empty field; a field that
// holds a comma, a double quote, CR or LF is put in double quotes, its quotes
// doubled. A text (`isText`) that starts with =, +, -, @, a tab or a carriage
// return gets a leading single quote, so that a spreadsheet shows it as text
// and never runs it as a formula; numbers and times are written as they are.
std::string CsvCell(const std::optional<std::string>& value, bool isText);

// printf's formatting into a string sized to fit, however long the texts put
// in (a path, a reason).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A JSON string literal of `text`: quotes, backslashes and control characters
// escaped; each byte above 0x7F written as \u0080 to \u00FF, the byte's value
// (texts are 8-bit characters, not necessarily UTF-8).
std::string JsonString(std::string_view text);

// A JSON string literal of a text known to be UTF-8 (the record's texts):
// its characters kept, quotes, backslashes and control characters escaped.
// A text that is not valid UTF-8 is written as JsonString writes it.
std::string JsonUtf8String(std::string_view text);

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
