#include "fleet/TextOut.h"

#include <cmath>
#include <cstdio>

namespace tolvane::fleet {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// `text` between double quotes with backslash escapes; any other byte below
// 0x20 or from 0x7F on as `unprintable` and two hex digits.
std::string Escaped(std::string_view text, const char* unprintable) {
    std::string s = "\"";
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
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
                if (b < 0x20 || b >= 0x7F) {
                    s += unprintable;
                    s += kHex[b >> 4];
                    s += kHex[b & 0x0F];
                } else {
                    s += ch;
                }
        }
    }
    s += '"';
    return s;
}

}  // namespace

std::string Quoted(std::string_view text) {
    return Escaped(text, "\\x");
}

std::string JsonString(std::string_view text) {
    return Escaped(text, "\\u00");
}

void JsonObject::Key(std::string_view key) {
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

}  // namespace tolvane::fleet
