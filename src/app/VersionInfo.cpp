// The program's version texts, read from its version data as the About box shows them.
#include "app/VersionInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "res/VersionData.h"

namespace tolvane {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string TrimLeft(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    return s.substr(i);
}

std::string Trim(const std::string& s) {
    std::string t = TrimLeft(s);
    while (!t.empty() && IsSpace(t.back())) {
        t.pop_back();
    }
    return t;
}

}  // namespace

std::string ReshapeVersion(const std::string& value) {
    if (value.empty()) {
        return {};
    }
    std::string text = Trim(value);
    size_t i = text.find('.');
    if (text.empty() || i == std::string::npos) {
        return {};
    }
    std::string result = "V " + text.substr(0, i) + ".";
    // Each pass appends the text up to the next point and drops that point; a part with no point
    // after it is appended whole and ends the loop.
    for (int pass = 0; pass < 2; ++pass) {
        std::string rest = TrimLeft(text.substr(i + 1));
        const size_t dot = rest.find('.');
        if (rest.empty() || dot == std::string::npos) {
            result += rest;
            break;
        }
        result += rest.substr(0, dot);
        text = rest;
        i = dot;
    }
    return result;
}

// Looks the key up under the first translation the data lists, or else under the user's language,
// and returns the reshaped value.
std::string GetVersionInfoString(const std::string& key, const res::VersionResource* resource,
                                 std::uint16_t userLangId) {
    std::string value;
    // The path buffer holds 256 characters; the longest prefix is 25.
    if (resource != nullptr && key.size() <= 230) {
        char path[256];
        const void* data = nullptr;
        unsigned length = 0;
        if (res::VerQueryValue(*resource, "\\VarFileInfo\\Translation", &data, &length) &&
            length == 4) {
            std::uint32_t t = 0;
            std::memcpy(&t, data, 4);
            // The four bytes are written as their low 16 bits, then their high 16 bits, each as
            // four hex digits: t = 0x04B00409 gives "040904B0".
            std::snprintf(path, sizeof path, "\\StringFileInfo\\%02X%02X%02X%02X\\%s",
                          (t >> 8) & 0xFFu, t & 0xFFu, (t >> 24) & 0xFFu, (t >> 16) & 0xFFu,
                          key.c_str());
        } else {
            // Without a four-byte translation entry, the user's language number takes a fixed
            // suffix: 0x0407 gives "040704B0".
            std::snprintf(path, sizeof path, "\\StringFileInfo\\%04X04B0\\%s",
                          static_cast<unsigned>(userLangId), key.c_str());
        }
        if (res::VerQueryValue(*resource, path, &data, &length)) {
            value = static_cast<const char*>(data);
        }
    }
    // Missing data, an over-long key or a failed lookup leaves the value empty, and so the result
    // is empty too.
    return ReshapeVersion(value);
}

std::string GetVersionInfoString(const std::string& key) {
    return GetVersionInfoString(key, res::ProgramVersionResource(), GetUserDefaultLangID());
}

std::uint16_t GetUserDefaultLangID() {
    struct LangEntry {
        const char* locale;  // language_TERRITORY prefix
        std::uint16_t id;
    };
    // Locale prefix, language number (0x0409 for U.S. English).
    static constexpr LangEntry kLangs[] = {
        {"en_US", 0x0409}, {"en_GB", 0x0809}, {"de_DE", 0x0407}, {"fr_FR", 0x040C},
        {"it_IT", 0x0410}, {"es_ES", 0x0C0A}, {"nl_NL", 0x0413}, {"ja_JP", 0x0411},
        {"en", 0x0409},    {"de", 0x0407},    {"fr", 0x040C},    {"it", 0x0410},
        {"es", 0x0C0A},    {"nl", 0x0413},    {"ja", 0x0411},
    };
    const char* locale = nullptr;
    // The first variable set to non-empty text wins, even when no entry below matches it.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    if (locale != nullptr) {
        // Entries are tried in order by prefix, so territory forms come before bare languages:
        // "en_GB.UTF-8" gives 0x0809, and "en_AU" falls through to "en", which gives 0x0409.
        for (const auto& l : kLangs) {
            if (std::strncmp(locale, l.locale, std::strlen(l.locale)) == 0) {
                return l.id;
            }
        }
    }
    // Also reached for locales such as "C" that match no prefix.
    return 0x0409;
}

}  // namespace tolvane
