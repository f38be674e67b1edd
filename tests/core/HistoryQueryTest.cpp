// --history's filters from the words a user types, and the texts its outputs
// are made of.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fleet/TextOut.h"
#include "record/HistoryQuery.h"

namespace tolvane {
namespace {

using record::HistoryFilter;
using record::HistoryWords;

// The filter as one line: "since|until|port|outcome|sha256|limit", "-" for
// what is not set.
std::string Line(const HistoryFilter& f) {
    // Unset fields print as a dash, so all six fields always show and a missing bound cannot pass
    // for an empty one.
    const auto v = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
    return v(f.since) + "|" + v(f.until) + "|" + v(f.port) + "|" + v(f.outcome) + "|" +
           v(f.sha256) + "|" + std::to_string(f.limit);
}

// A date alone given as until is stretched to the next midnight, so the same day as since and
// until covers that day whole: 2026-12-13 gives 12-13T00:00 to 12-14T00:00, and this carries over
// year end and the leap day 2028-02-29. A time keeps its own instant, with missing seconds and
// milliseconds filled with zeros.
TEST(HistoryQuery, TakesRealDatesAndTimesInTheirZone) {
    // Offsets are taken away to reach UTC: 05:30 at +05:45 becomes 23:45 the day before, 20:00 at
    // -05:00 becomes 01:00 the next day, and midnight at +00:30 falls back into 2025.
    const struct {
        const char* since;
        const char* until;
        const char* filter;
    } cases[] = {
        {"", "", "-|-|-|-|-|0"},
        {"2026-12-13", "2026-12-13", "2026-12-13T00:00:00.000Z|2026-12-14T00:00:00.000Z|-|-|-|0"},
        {"2026-12-31", "2026-12-31", "2026-12-31T00:00:00.000Z|2027-01-01T00:00:00.000Z|-|-|-|0"},
        {"2028-02-29", "2028-02-29", "2028-02-29T00:00:00.000Z|2028-03-01T00:00:00.000Z|-|-|-|0"},
        {"2026-12-13T09:41", "2026-12-13 09:41:07.25",
         "2026-12-13T09:41:00.000Z|2026-12-13T09:41:07.250Z|-|-|-|0"},
        {"2026-12-13T09:41:07.5Z", "", "2026-12-13T09:41:07.500Z|-|-|-|-|0"},
        {"2026-12-13T05:30+05:45", "2026-12-13T20:00-05:00",
         "2026-12-12T23:45:00.000Z|2026-12-14T01:00:00.000Z|-|-|-|0"},
        {"", "2026-01-01T00:00:00.000+00:30", "-|2025-12-31T23:30:00.000Z|-|-|-|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.since) + " / " + c.until);
        HistoryWords words;
        words.since = c.since;
        words.until = c.until;
        HistoryFilter f;
        std::string why;
        // The reason is printed only if a valid case is refused.
        ASSERT_TRUE(record::ParseHistoryFilter(words, f, why)) << why;
        EXPECT_EQ(Line(f), c.filter);
    }

    // For words other than times, port and outcome are kept as typed, the digest prefix is put in
    // lower case, and the limit becomes a number.
    HistoryWords words;
    words.port = "/dev/ttyUSB0";
    words.outcome = "interrupted";
    words.sha256 = "9F86D081884C";
    words.limit = "20";
    HistoryFilter f;
    std::string why;
    ASSERT_TRUE(record::ParseHistoryFilter(words, f, why)) << why;
    EXPECT_EQ(Line(f), "-|-|/dev/ttyUSB0|interrupted|9f86d081884c|20");
}

// Every reason names the option and quotes the word as typed, with a control byte shown as \x1b. A
// day, month, hour, minute, second or offset outside its range is named by its value. A word of
// the wrong shape gets the list of accepted forms, plus an extra clause when it has more than
// three fraction digits.
TEST(HistoryQuery, RefusesWordsThatNameNothingWithTheReason) {
    constexpr const char* kForms =
        "not a date (YYYY-MM-DD) nor a date and time (YYYY-MM-DDTHH:MM[:SS[.fff]], a blank for "
        "the T, optionally ending in Z, +HH:MM or -HH:MM; read in UTC when no zone is given)";
    const struct {
        // Six words in the order since, until, port, outcome, sha256, limit.
        HistoryWords words;
        std::string reason;
    } cases[] = {
        {{"2026-02-30", "", "", "", "", ""}, "--since \"2026-02-30\": 2026-02 has no day 30"},
        {{"2027-02-29", "", "", "", "", ""}, "--since \"2027-02-29\": 2027-02 has no day 29"},
        {{"", "2026-13-01", "", "", "", ""}, "--until \"2026-13-01\": there is no month 13"},
        {{"", "2026-00-10", "", "", "", ""}, "--until \"2026-00-10\": there is no month 0"},
        {{"2026-12-13T24:00", "", "", "", "", ""},
         "--since \"2026-12-13T24:00\": there is no hour 24 (00 to 23)"},
        {{"2026-12-13T09:60", "", "", "", "", ""},
         "--since \"2026-12-13T09:60\": there is no minute 60 (00 to 59)"},
        {{"2026-12-13T09:00:61", "", "", "", "", ""},
         "--since \"2026-12-13T09:00:61\": there is no second 61 (00 to 59)"},
        {{"2026-12-13T09:00+24:00", "", "", "", "", ""},
         "--since \"2026-12-13T09:00+24:00\": the zone's offset is not one from -23:59 to +23:59"},
        {{"13.12.2026", "", "", "", "", ""}, std::string("--since \"13.12.2026\": ") + kForms},
        {{"2026-12-13T9:00", "", "", "", "", ""},
         std::string("--since \"2026-12-13T9:00\": ") + kForms},
        {{"yesterday", "", "", "", "", ""}, std::string("--since \"yesterday\": ") + kForms},
        {{"2026-12-13Z", "", "", "", "", ""}, std::string("--since \"2026-12-13Z\": ") + kForms},
        {{"2026-12-13T09:00:00.1234", "", "", "", "", ""},
         std::string("--since \"2026-12-13T09:00:00.1234\": ") + kForms +
             "; at most 3 digits after the second"},
        {{"2026-12-13\x1b[2J", "", "", "", "", ""},
         std::string("--since \"2026-12-13\\x1b[2J\": ") + kForms},
        {{"2026-12-14", "2026-12-13", "", "", "", ""},
         "--since \"2026-12-14\" is not before --until \"2026-12-13\": no row can be in both"},
        {{"2026-12-13T10:00", "2026-12-13T10:00", "", "", "", ""},
         "--since \"2026-12-13T10:00\" is not before --until \"2026-12-13T10:00\": no row can be "
         "in both"},
        {{"", "", "", "failed", "", ""},
         "--outcome \"failed\": not an outcome; one of loaded, already_current, identified, "
         "port_not_opened, unit_refused, file_refused, declined, load_failed, stopped, "
         "not_attempted, under_way, interrupted"},
        {{"", "", "", "", "9f86d08", ""},
         "--sha256 \"9f86d08\": not a digest: give the file's SHA-256 in 64 hex digits, or its "
         "first 8 or more (the table shows 12)"},
        {{"", "", "", "", "9f86d08g", ""},
         "--sha256 \"9f86d08g\": not a digest: give the file's SHA-256 in 64 hex digits, or its "
         "first 8 or more (the table shows 12)"},
        {{"", "", "", "", std::string(65, 'a'), ""},
         "--sha256 \"" + std::string(65, 'a') +
             "\": not a digest: give the file's SHA-256 in 64 hex digits, or its first 8 or more "
             "(the table shows 12)"},
        {{"", "", "", "", "", "0"}, "--limit \"0\": not a number of rows (1 or more)"},
        {{"", "", "", "", "", "ten"}, "--limit \"ten\": not a number of rows (1 or more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        HistoryFilter f;
        std::string why;
        // Since must be strictly before until, so equal instants are refused too. A digest must be
        // 8 to 64 hex digits, and 7 digits, a g and 65 digits all get the same text. The limit
        // must be a whole number of at least 1.
        EXPECT_FALSE(record::ParseHistoryFilter(c.words, f, why));
        EXPECT_EQ(why, c.reason);
    }
}

// Valid UTF-8 that is not a control stays as it is, the no-break space included. Controls below
// 0x20, DEL, the C1 control U+009B and bytes that do not form UTF-8 (0xFF, a cut three-byte
// sequence, an overlong form) are each written as \xNN per byte. Backslash is doubled, so a typed
// \x1b cannot pass for an escaped control.
TEST(TextOut, PrintableEscapesEveryControlAndKeepsUtf8) {
    const struct {
        std::string text;
        const char* shown;
    } cases[] = {
        {"V12.04 zoë ✓", "V12.04 zoë ✓"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"line\r\nnext\ttab\x7f", "line\\x0d\\x0anext\\x09tab\\x7f"},
        {"C1 \xc2\x9b"
         "2J",
         "C1 \\xc2\\x9b2J"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"erased \xff\xff", "erased \\xff\\xff"},
        {"cut \xe2\x9c", "cut \\xe2\\x9c"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(fleet::Printable(c.text), c.shown);
    }
}

TEST(TextOut, JsonUtf8StringKeepsCharactersAndEscapesControls) {
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"zoë ✓", "\"zoë ✓\""},
        {"\xef\x9f\xbf", "\"\xef\x9f\xbf\""},  // U+F7FF: the byte 0xFF as the record keeps it
        {"a\"b\\c\n\x01\x7f", "\"a\\\"b\\\\c\\n\\u0001\\u007f\""},
        {"raw \xff", "\"raw \\u00ff\""},  // not UTF-8: byte by byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(fleet::JsonUtf8String(c.text), c.json);
    }
}

// A text starting with =, +, -, @, tab or carriage return gets a leading apostrophe. A cell
// holding a comma, quote, newline or carriage return is then wrapped in quotes, with inner quotes
// doubled. With text false, as for numbers and timestamps, nothing is prefixed, so -1 stays a
// number. No value and an empty value both give an empty cell.
TEST(TextOut, CsvCellKeepsASpreadsheetFromRunningATextAsAFormula) {
    const struct {
        std::optional<std::string> value;
        bool text;
        const char* cell;
    } cases[] = {
        {std::nullopt, true, ""},
        {"", true, ""},
        {"plain", true, "plain"},
        {"=HYPERLINK(\"http://x\")", true, "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", true, "'+1"},
        {"-2+3", true, "'-2+3"},
        {"@SUM(A1)", true, "'@SUM(A1)"},
        {"\tcmd", true, "'\tcmd"},
        {"\rcmd", true, "\"'\rcmd\""},
        {"a,b", true, "\"a,b\""},
        {"two\nlines", true, "\"two\nlines\""},
        {"-1", false, "-1"},
        {"2026-12-13T09:41:07.250Z", false, "2026-12-13T09:41:07.250Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(fleet::CsvCell(c.value, c.text), c.cell);
    }
}

}  // namespace
}  // namespace tolvane
