#include "Json.h"

#include <cstdlib>

namespace tolvane::test {

namespace {

class Parser {
  public:
    explicit Parser(const std::string& text, bool utf8 = false) : m_s(text), m_utf8(utf8) {}

    std::optional<Json> Document(std::string& error) {
        Json v;
        if (!Value(v, 0)) {
            error = m_error + " at byte " + std::to_string(m_at);
            return std::nullopt;
        }
        Space();
        if (m_at != m_s.size()) {
            error = "text after the value at byte " + std::to_string(m_at);
            return std::nullopt;
        }
        return v;
    }

  private:
    bool Fail(const char* why) {
        m_error = why;
        return false;
    }
    void Space() {
        while (m_at < m_s.size() &&
               (m_s[m_at] == ' ' || m_s[m_at] == '\t' || m_s[m_at] == '\n' || m_s[m_at] == '\r')) {
            ++m_at;
        }
    }
    bool Literal(const char* word) {
        const std::string w = word;
        if (m_s.compare(m_at, w.size(), w) != 0) {
            return Fail("unknown word");
        }
        m_at += w.size();
        return true;
    }
    bool Value(Json& v, int depth) {
        if (depth > 32) {
            return Fail("nested too deep");
        }
        Space();
        if (m_at >= m_s.size()) {
            return Fail("value missing");
        }
        const char c = m_s[m_at];
        if (c == '{') {
            return Object(v, depth);
        }
        if (c == '[') {
            return Array(v, depth);
        }
        if (c == '"') {
            v.kind = Json::Kind::String;
            return String(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = Json::Kind::Bool;
            v.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.kind = Json::Kind::Null;
            return Literal("null");
        }
        return Number(v);
    }
    bool Number(Json& v) {
        const std::size_t start = m_at;
        if (m_at < m_s.size() && m_s[m_at] == '-') {
            ++m_at;
        }
        auto digits = [&] {
            const std::size_t from = m_at;
            while (m_at < m_s.size() && m_s[m_at] >= '0' && m_s[m_at] <= '9') {
                ++m_at;
            }
            return m_at > from;
        };
        if (!digits()) {
            return Fail("bad number");
        }
        if (m_s[start] == '0' || (m_s[start] == '-' && m_s[start + 1] == '0')) {
            if (m_at - start > (m_s[start] == '-' ? 2u : 1u)) {
                return Fail("number with a leading zero");
            }
        }
        if (m_at < m_s.size() && m_s[m_at] == '.') {
            ++m_at;
            if (!digits()) {
                return Fail("bad fraction");
            }
        }
        if (m_at < m_s.size() && (m_s[m_at] == 'e' || m_s[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_s.size() && (m_s[m_at] == '+' || m_s[m_at] == '-')) {
                ++m_at;
            }
            if (!digits()) {
                return Fail("bad exponent");
            }
        }
        v.kind = Json::Kind::Number;
        v.number = std::strtod(m_s.substr(start, m_at - start).c_str(), nullptr);
        return true;
    }
    bool String(std::string& out) {
        ++m_at;  // the opening quote
        while (m_at < m_s.size()) {
            const auto b = static_cast<unsigned char>(m_s[m_at++]);
            if (b == '"') {
                return true;
            }
            if (b < 0x20 || b == 0x7F || (b > 0x7F && !m_utf8)) {
                return Fail("raw control character or byte above 0x7E in a string");
            }
            if (b != '\\') {
                out += static_cast<char>(b);
                continue;
            }
            if (m_at >= m_s.size()) {
                break;
            }
            const char e = m_s[m_at++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (m_at + 4 > m_s.size()) {
                        return Fail("short \\u escape");
                    }
                    const std::string hex = m_s.substr(m_at, 4);
                    char* end = nullptr;
                    const long code = std::strtol(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4) {
                        return Fail("bad \\u escape");
                    }
                    if (code > 0xFF) {
                        return Fail("\\u escape beyond 00FF");
                    }
                    out += static_cast<char>(code);
                    m_at += 4;
                    break;
                }
                default:
                    return Fail("unknown escape");
            }
        }
        return Fail("string not closed");
    }
    bool Array(Json& v, int depth) {
        v.kind = Json::Kind::Array;
        ++m_at;
        Space();
        if (m_at < m_s.size() && m_s[m_at] == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            Json item;
            if (!Value(item, depth + 1)) {
                return false;
            }
            v.items.push_back(std::move(item));
            Space();
            if (m_at < m_s.size() && m_s[m_at] == ',') {
                ++m_at;
                continue;
            }
            if (m_at < m_s.size() && m_s[m_at] == ']') {
                ++m_at;
                return true;
            }
            return Fail("expected , or ]");
        }
    }
    bool Object(Json& v, int depth) {
        v.kind = Json::Kind::Object;
        ++m_at;
        Space();
        if (m_at < m_s.size() && m_s[m_at] == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            Space();
            if (m_at >= m_s.size() || m_s[m_at] != '"') {
                return Fail("expected a key");
            }
            std::string key;
            if (!String(key)) {
                return false;
            }
            if (v.members.count(key) != 0) {
                return Fail("key twice in one object");
            }
            Space();
            if (m_at >= m_s.size() || m_s[m_at] != ':') {
                return Fail("expected :");
            }
            ++m_at;
            Json member;
            if (!Value(member, depth + 1)) {
                return false;
            }
            v.members.emplace(std::move(key), std::move(member));
            Space();
            if (m_at < m_s.size() && m_s[m_at] == ',') {
                ++m_at;
                continue;
            }
            if (m_at < m_s.size() && m_s[m_at] == '}') {
                ++m_at;
                return true;
            }
            return Fail("expected , or }");
        }
    }

    const std::string& m_s;
    bool m_utf8;
    std::size_t m_at = 0;
    std::string m_error;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    static const Json kNull;
    const auto it = members.find(key);
    return it == members.end() ? kNull : it->second;
}

std::optional<Json> ParseJson(const std::string& text, std::string& error) {
    return Parser(text).Document(error);
}

std::optional<Json> ParseJsonUtf8(const std::string& text, std::string& error) {
    return Parser(text, true).Document(error);
}

}  // namespace tolvane::test
