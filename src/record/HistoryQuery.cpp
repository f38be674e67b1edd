// --history's filters made from the user's words: dates, times, outcomes, ports.
#include "record/HistoryQuery.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "fleet/TextOut.h"
#include "record/RecordRow.h"

namespace tolvane::record {

namespace {

// The forms a time word may take, appended after the quoted word whenever its shape (not its
// values) is wrong.
constexpr const char* kTimeForms =
    "not a date (YYYY-MM-DD) nor a date and time (YYYY-MM-DDTHH:MM[:SS[.fff]], "
    "a blank for the T, optionally ending in Z, +HH:MM or -HH:MM; read in UTC when no zone "
    "is given)";

// Reads exactly `n` digits at `at`; false when they are not all digits.
bool Digits(std::string_view s, std::size_t& at, std::size_t n, int& value) {
    // The bound is checked first, so a word that is too short fails here and is never read past
    // its end.
    if (at + n > s.size()) {
        return false;
    }
    value = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = s[at + k];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // `at` moves only when all `n` digits were read; on false it is unchanged, and `value` may
    // hold a partial number that callers drop because they return.
    at += n;
    return true;
}

// Consumes `c` only when it is next, so a caller can try another character at the same place, as
// with 'T' or ' '.
bool Take(std::string_view s, std::size_t& at, char c) {
    if (at < s.size() && s[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysIn(int y, int m) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12: the month check runs before every call, both at the month test below
    // and in NextUtcDay's condition, whose order makes it so.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int y, int m, int d) {
    // The year is counted from March, so a leap day falls at its end and does not move the days of
    // the months after it.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    // Day of that March-based year: March 1 gives 0, January 1 gives (153*10+2)/5 = 306.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years; for 1970-01-01, y=1969, era=4, yoe=369,
    // doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    // The inverse of DaysFromCivil: z is shifted to the same March-based count, split into
    // 400-year eras, then into year and day of year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = static_cast<int>(z - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp runs 0 to 11 from March; 10 and 11 are January and February, which belong to the next
    // calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400) + (m <= 2 ? 1 : 0);
}

std::string Shown(std::string_view word) {
    // Appended piece by piece: "\"" + a string makes mingw-w64's GCC 12 warn
    // of an overlapping copy that cannot happen (-Wrestrict, at -O3).
    std::string shown = "\"";
    shown += fleet::Printable(word);
    shown += '"';
    return shown;
}

}  // namespace

// The date is parsed and checked first, then the time and zone, then the ranges, and last the
// value is moved to UTC and formatted; hour, minute, second, ms and offset stay 0 when the word is
// a date alone.
bool ParseHistoryTime(std::string_view word, bool until, std::string& stored, std::string& why) {
    const std::string shown = Shown(word);
    std::size_t at = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
    int offsetMinutes = 0;
    if (!Digits(word, at, 4, year) || !Take(word, at, '-') || !Digits(word, at, 2, month) ||
        !Take(word, at, '-') || !Digits(word, at, 2, day)) {
        why = shown + ": " + kTimeForms;
        return false;
    }
    // A word that ends right after the day is a date alone, with no time and no zone.
    const bool dateOnly = at == word.size();
    if (!dateOnly) {
        if (!(Take(word, at, 'T') || Take(word, at, ' ')) || !Digits(word, at, 2, hour) ||
            !Take(word, at, ':') || !Digits(word, at, 2, minute)) {
            why = shown + ": " + kTimeForms;
            return false;
        }
        if (Take(word, at, ':')) {
            if (!Digits(word, at, 2, second)) {
                why = shown + ": " + kTimeForms;
                return false;
            }
            if (Take(word, at, '.')) {
                std::size_t n = 0;
                // Up to four digits are counted, so that a fourth one gives the message about
                // three digits instead of the general one.
                while (at + n < word.size() && n < 4 && word[at + n] >= '0' &&
                       word[at + n] <= '9') {
                    ++n;
                }
                if (n == 0 || n > 3 || !Digits(word, at, n, ms)) {
                    why = shown + ": " + kTimeForms + "; at most 3 digits after the second";
                    return false;
                }
                // The fraction is scaled to milliseconds: ".25" reads n=2, ms=25, and becomes 250.
                for (std::size_t k = n; k < 3; ++k) {
                    ms *= 10;
                }
            }
        }
        if (Take(word, at, 'Z')) {
            // UTC, said so
        } else if (at < word.size() && (word[at] == '+' || word[at] == '-')) {
            const int sign = word[at] == '-' ? -1 : 1;
            ++at;
            int zh = 0;
            int zm = 0;
            if (!Digits(word, at, 2, zh) || !Take(word, at, ':') || !Digits(word, at, 2, zm)) {
                why = shown + ": " + kTimeForms;
                return false;
            }
            // Only the offset's ranges are checked here; the time's own fields are checked after
            // the whole word has been read.
            if (zh > 23 || zm > 59) {
                why = shown + ": the zone's offset is not one from -23:59 to +23:59";
                return false;
            }
            // "-05:30" gives -330 minutes, which are subtracted below to reach UTC.
            offsetMinutes = sign * (zh * 60 + zm);
        }
        // Anything after the time or the zone makes the word malformed, so "2026-12-13T09:41x" is
        // refused.
        if (at != word.size()) {
            why = shown + ": " + kTimeForms;
            return false;
        }
    }
    // Digits(…, 4) cannot give a negative year, so this refuses only "0000".
    if (year < 1) {
        why = shown + ": there is no year 0";
        return false;
    }
    if (month < 1 || month > 12) {
        why = shown + ": there is no month " + std::to_string(month);
        return false;
    }
    if (day < 1 || day > DaysIn(year, month)) {
        char ym[16];
        std::snprintf(ym, sizeof ym, "%04d-%02d", year, month);
        why = shown + ": " + ym + " has no day " + std::to_string(day);
        return false;
    }
    if (hour > 23) {
        why = shown + ": there is no hour " + std::to_string(hour) + " (00 to 23)";
        return false;
    }
    if (minute > 59) {
        why = shown + ": there is no minute " + std::to_string(minute) + " (00 to 59)";
        return false;
    }
    if (second > 59) {
        why = shown + ": there is no second " + std::to_string(second) + " (00 to 59)";
        return false;
    }
    std::int64_t days = DaysFromCivil(year, month, day);
    // Milliseconds into the day, in UTC.
    std::int64_t msOfDay = ((hour * 60LL + minute - offsetMinutes) * 60 + second) * 1000 + ms;
    if (dateOnly && until) {
        ++days;  // --until DAY: every row started on DAY
    }
    constexpr std::int64_t kMsPerDay = 86400000;
    // A negative time borrows a day: -1,800,000 becomes 84,600,000 on 2026-12-12, stored as
    // 23:30:00.000Z.
    while (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    // Carries past midnight, as in 23:30-01:00, which is 00:30 of the next day.
    days += msOfDay / kMsPerDay;
    msOfDay %= kMsPerDay;
    CivilFromDays(days, year, month, day);
    // Moving to UTC can leave the four-digit years: "0001-01-01T00:30+01:00" falls in year 0 and
    // is refused.
    if (year < 1 || year > 9999) {
        why = shown + ": outside the years 0001 to 9999 in UTC";
        return false;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                  static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
    stored = text;
    return true;
}

// The filter is reset first; when the function returns false, it may still hold the fields parsed
// before the one that failed.
bool ParseHistoryFilter(const HistoryWords& words, HistoryFilter& filter, std::string& why) {
    filter = HistoryFilter{};
    std::string stored;
    if (!words.since.empty()) {
        if (!ParseHistoryTime(words.since, false, stored, why)) {
            why = "--since " + why;
            return false;
        }
        filter.since = stored;
    }
    if (!words.until.empty()) {
        if (!ParseHistoryTime(words.until, true, stored, why)) {
            why = "--until " + why;
            return false;
        }
        filter.until = stored;
    }
    // The stored form compares as text in time order.
    if (filter.since && filter.until && *filter.since >= *filter.until) {
        // Both bounds are in the stored form, so the text comparison above orders them as times; a
        // date-only --until has already been moved to the next day.
        why = "--since " + Shown(words.since) + " is not before --until " + Shown(words.until) +
              ": no row can be in both";
        return false;
    }
    if (!words.port.empty()) {
        // A port is taken as given, with no check of its form.
        filter.port = words.port;
    }
    if (!words.outcome.empty()) {
        bool known = false;
        std::string list;
        // The whole list is built even after a match, so that a refusal names every outcome key.
        for (const char* key : kOutcomeKeys) {
            known = known || words.outcome == key;
            list += list.empty() ? "" : ", ";
            list += key;
        }
        if (!known) {
            why = "--outcome " + Shown(words.outcome) + ": not an outcome; one of " + list;
            return false;
        }
        filter.outcome = words.outcome;
    }
    if (!words.sha256.empty()) {
        std::string hex;
        for (const char c : words.sha256) {
            const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            const bool upper = c >= 'A' && c <= 'F';
            // Any character other than a hex digit empties the text, so the length check below
            // refuses the word.
            if (!digit && !upper) {
                hex.clear();
                break;
            }
            hex += upper ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // Fewer than 8 or more than 64 digits is refused; any length in between is taken as a
        // prefix of a digest.
        if (hex.size() < 8 || hex.size() > 64) {
            why = "--sha256 " + Shown(words.sha256) +
                  ": not a digest: give the file's SHA-256 in 64 hex digits, or its first 8 or "
                  "more (the table shows 12)";
            return false;
        }
        filter.sha256 = hex;
    }
    if (!words.limit.empty()) {
        std::size_t n = 0;
        const char* end = words.limit.data() + words.limit.size();
        // from_chars refuses a sign, a blank, or a value too large for size_t, and the check that
        // follows refuses trailing text and zero.
        const auto [at, ec] = std::from_chars(words.limit.data(), end, n);
        if (ec != std::errc() || at != end || n == 0) {
            why = "--limit " + Shown(words.limit) + ": not a number of rows (1 or more)";
            return false;
        }
        filter.limit = n;
    }
    return true;
}

std::optional<std::string> NextUtcDay(std::string_view stored) {
    std::size_t at = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    // Only the date digits and the positions of 'T' and 'Z' are checked; the time between them is
    // not read.
    if (stored.size() != 24 || !Digits(stored, at, 4, year) || !Take(stored, at, '-') ||
        !Digits(stored, at, 2, month) || !Take(stored, at, '-') || !Digits(stored, at, 2, day) ||
        stored[at] != 'T' || stored.back() != 'Z' || month < 1 || month > 12 || day < 1 ||
        day > DaysIn(year, month)) {
        return std::nullopt;
    }
    CivilFromDays(DaysFromCivil(year, month, day) + 1, year, month, day);
    // "9999-12-31T…" would give year 10000, which the stored form cannot hold.
    if (year > 9999) {
        return std::nullopt;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT00:00:00.000Z", year, month, day);
    return std::string(text);
}

}  // namespace tolvane::record
