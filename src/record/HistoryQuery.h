// --history's filters from the user's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record/HistoryFilter.h"

namespace tolvane::record {

// The words of --history's filters as the user typed them; empty: not given.
struct HistoryWords {
    std::string since;
    std::string until;
    std::string port;
    std::string outcome;
    std::string sha256;
    std::string limit;
};

// Makes the filter of the user's words, or refuses them with the reason
// (which names the option and quotes the word):
//   --since/--until  a calendar date "YYYY-MM-DD" or a date and time
//                    "YYYY-MM-DDTHH:MM[:SS[.fff]]" (a blank for the T), in UTC
//                    unless it ends in "Z", "+HH:MM" or "-HH:MM"; --since
//                    DAY takes the rows from the start of DAY, --until DAY
//                    those started before the next day, --until TIME those
//                    started before TIME; --since must come before --until;
//   --outcome        one of kOutcomeKeys (the reason lists them);
//   --sha256         the 64 hex digits of a digest, or its first 8 or more;
//   --limit          a number of rows, 1 or more.
// Times become the stored form, "2026-12-13T00:00:00.000Z".
bool ParseHistoryFilter(const HistoryWords& words, HistoryFilter& filter, std::string& why);

// One time word of --since (`until` false) or --until, in the stored form;
// false with the reason, which starts with the word itself.
bool ParseHistoryTime(std::string_view word, bool until, std::string& stored, std::string& why);

// The start of the UTC day after the one a stored time ("2026-12-13T09:41:07.250Z")
// falls in, in the stored form ("2026-12-14T00:00:00.000Z"); nothing for a
// text not in that form, or a day after the year 9999.
std::optional<std::string> NextUtcDay(std::string_view stored);

}  // namespace tolvane::record
