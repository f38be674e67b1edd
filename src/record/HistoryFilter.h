// What --history asks the record for: its filters, checked and ready for either store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::record {

// What --history shows: every filter optional, rows oldest first. Values are
// checked before they get here (ParseHistoryFilter): times are UTC in the
// stored form ("2026-12-13T09:41:07.250Z"), the outcome is one of
// kOutcomeKeys, the digest is lower-case hex.
struct HistoryFilter {
    std::optional<std::string> since;  // started_at >= since
    std::optional<std::string> until;  // started_at < until
    std::optional<std::string> port;
    std::optional<std::string> outcome;
    std::optional<std::string> sha256;  // the whole digest or a prefix of at least 8 digits
    std::size_t limit = 0;  // 0: all; else the newest `limit` rows (still oldest first)
};

// --history --stats: the counts of the rows the filter takes. Outcomes the
// most frequent first; ports and days in the order of their keys, a row
// whose port is unknown under an empty key.
struct HistoryStats {
    struct Count {
        std::string key;  // an outcome, a port, a day (YYYY-MM-DD, UTC)
        std::int64_t rows = 0;
    };
    std::int64_t rows = 0;
    std::vector<Count> perOutcome;
    std::vector<Count> perPort;
    std::vector<Count> perDay;
};

}  // namespace tolvane::record
