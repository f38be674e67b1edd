// Quoting, escaping and JSON text for every window that shows a unit's texts.
#include "fleet/TextOut.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tolvane::fleet {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// `text` between double quotes with backslash escapes; any other byte below
// 0x20 or from 0x7F on as `unprintable` and two hex digits.
std::string Escaped(std::string_view text, const char* unprintable) {
    std::string s;
    s.reserve(text.size() + 2);
    s += '"';
    std::size_t plain = 0;  // the start of the run of bytes written as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
            continue;
        }
        s.append(text, plain, i - plain);
        plain = i + 1;
        switch (b) {
            case '\\':
                s += "\\\\";
                break;
            case '"':
                s += "\\\"";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            default:
                s += unprintable;
                s += kHex[b >> 4];
                s += kHex[b & 0x0F];
        }
    }
    s.append(text, plain, std::string_view::npos);
    s += '"';
    return s;
}

// The length of the valid UTF-8 sequence at the start of `s` (shortest form,
// no surrogates, at most U+10FFFF), or 0 when it is not one.
std::size_t Utf8Length(std::string_view s) {
    // `s` must not be empty: b(0) is read unchecked, and callers pass it only at an index inside
    // the text.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char lead = b(0);
    if (lead < 0x80) {
        return 1;
    }
    // Leads C0 and C1 could only start overlong forms, so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!cont(1) || !cont(2)) {
            return 0;
        }
        // E0 followed by less than A0 is an overlong form, and ED followed by A0 or more is a
        // surrogate; both are rejected, so E0 80 80 gives 0.
        if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) >= 0xA0)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) {
            return 0;
        }
        // F0 followed by less than 90 is overlong, and F4 followed by 90 or more lies beyond
        // U+10FFFF.
        if ((lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) >= 0x90)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

void AddHex(std::string& out, unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8Length(text.substr(i));
        // C2 80 to C2 9F are the C1 controls and are escaped like the C0 ones: C2 85 becomes
        // \xc2\x85.
        if (n == 0 || b < 0x20 || b == 0x7F ||
            (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            // A control character or a byte outside valid UTF-8: each byte.
            const std::size_t bytes = n == 0 ? 1 : n;
            for (std::size_t k = 0; k < bytes; ++k) {
                AddHex(out, static_cast<unsigned char>(text[i + k]));
            }
            i += bytes;
        } else if (b == '\\') {
            // Backslashes are doubled so that a literal "\x41" in the text cannot be read as an
            // escape.
            out += "\\\\";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string JsonUtf8String(std::string_view text) {
    std::string s;
    s.reserve(text.size() + 2);
    s += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // A valid sequence is kept whole and skipped past. At the first invalid one, the whole
        // text is redone by JsonString, which hex-escapes every byte from 0x7F on.
        if (b >= 0x80) {
            const std::size_t n = Utf8Length(text.substr(i));
            if (n == 0) {
                return JsonString(text);
            }
            i += n - 1;
            continue;
        }
        if (b >= 0x20 && b != 0x7F && b != '\\' && b != '"') {
            continue;
        }
        s.append(text, plain, i - plain);
        plain = i + 1;
        switch (b) {
            case '\\':
                s += "\\\\";
                break;
            case '"':
                s += "\\\"";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            default:
                s += "\\u00";
                s += kHex[b >> 4];
                s += kHex[b & 0x0F];
        }
    }
    s.append(text, plain, std::string_view::npos);
    s += '"';
    return s;
}

std::string CsvCell(const std::optional<std::string>& value, bool isText) {
    // An absent value is an empty cell.
    if (!value) {
        return {};
    }
    std::string cell;
    // Text starting with =, +, -, @, tab or CR gets a leading apostrophe, so a spreadsheet shows
    // it as text and not as a formula; numbers (isText false) keep their sign.
    if (isText && !value->empty() &&
        std::string_view("=+-@\t\r").find(value->front()) != std::string_view::npos) {
        cell = "'";
    }
    cell += *value;
    // Only a cell holding a comma, quote, CR or LF is quoted, with each quote doubled: a"b becomes
    // "a""b" between quotes.
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        return cell;
    }
    std::string quoted = "\"";
    for (const char c : cell) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string Quoted(std::string_view text) {
    return Escaped(text, "\\x");
}

std::string JsonString(std::string_view text) {
    return Escaped(text, "\\u00");
}

void JsonObject::Key(std::string_view key) {
    // A comma goes before every member but the first, so any number of Add calls joins up
    // correctly.
    if (!m_members.empty()) {
        m_members += ',';
    }
    m_members += JsonString(key);
    m_members += ':';
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
    Key(key);
    m_members += JsonString(text);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t number) {
    Key(key);
    m_members += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::uint64_t number) {
    Key(key);
    m_members += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, double number, int decimals) {
    Key(key);
    // NaN and infinities become null, which JSON can hold; a finite value is printed with
    // `decimals` places, so 3.14159 with 2 gives 3.14.
    if (!std::isfinite(number)) {
        m_members += "null";
        return *this;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    m_members += text;
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
    Key(key);
    m_members += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, const JsonObject& object) {
    Key(key);
    m_members += object.Text();
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, const std::vector<JsonObject>& objects) {
    Key(key);
    m_members += '[';
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i != 0) {
            m_members += ',';
        }
        m_members += objects[i].Text();
    }
    m_members += ']';
    return *this;
}

std::string Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    // The first pass only measures the length; the copy `again` is needed because that pass
    // consumes `args`.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative count, which vsnprintf returns on a formatting error, gives an empty string.
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) {
        // size()+1 lets vsnprintf write its closing NUL into the string's own terminator.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

}  // namespace tolvane::fleet
