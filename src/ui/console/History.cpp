// --history: the record's rows as a table, CSV or JSON lines, and its figures;
// the retention of a line's partitions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/HistoryQuery.h"
#include "record/LineStore.h"
#include "record/RecordReader.h"
#include "record/StoredText.h"
#include "ui/console/Fleet.h"
#include "ui/console/TextOut.h"
#ifdef TOLVANE_WITH_WEB
#include "ui/console/Serve.h"
#endif

namespace tolvane::console {

namespace {

using record::ColumnKind;
using record::kColumns;
using record::RecordRow;

// The answer goes out in pieces of this size: rows are shown as they come,
// and memory stays the same however many there are.
constexpr std::size_t kPieceBytes = 64 * 1024;
// How long one statement of a line's database may take.
constexpr int kStatementTimeoutMs = 30000;
// How long connecting to a line's database may take.
constexpr int kConnectTimeoutS = 5;

// Standard output, written in pieces; remembers whether anything went out
// and whether a write failed.
class Output {
  public:
    // The destructor writes out whatever is still buffered.
    ~Output() { Flush(); }
    // Text is buffered and written once the buffer reaches kPieceBytes (64 KiB).
    void Add(const std::string& text) {
        m_buffer += text;
        if (m_buffer.size() >= kPieceBytes) {
            Flush();
        }
    }
    // Once a write fails, m_ok stays false. Later calls write nothing but still empty the buffer.
    // m_printed is set after any write attempt, and m_error keeps errno from a failed write.
    bool Flush() {
        if (!m_buffer.empty() && m_ok) {
            // Both the full fwrite and the fflush must succeed for m_ok to stay true.
            m_ok = std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout) == m_buffer.size();
            m_ok = std::fflush(stdout) == 0 && m_ok;
            m_error = m_ok ? 0 : errno;
            m_printed = true;
        }
        m_buffer.clear();
        return m_ok;
    }
    bool Ok() const { return m_ok; }
    bool Printed() const { return m_printed; }
    int Error() const { return m_error; }

  private:
    std::string m_buffer;
    bool m_ok = true;
    bool m_printed = false;
    int m_error = 0;
};

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.resize(width, ' ');
    }
    return text;
}

// A text of a row (as stored) as a terminal may show it: the unit's own
// bytes, escaped by the one rule; "-" when unknown.
std::string Shown(const std::string& stored) {
    // The stored text is turned back into its original bytes, then escaped for the terminal.
    return fleet::Printable(record::OriginalBytes(stored));
}
std::string Shown(const std::optional<std::string>& stored) {
    return stored ? Shown(*stored) : std::string("-");
}

std::string Number(const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
}

// The SHA-256 column shows the first 12 characters of the digest.
constexpr std::size_t kDigestShown = 12;

std::string TableHead() {
    // Each heading's width is its cell's width plus the one space after it; for example, STARTED
    // is 25 = 24 + 1.
    return Padded("STARTED (UTC)", 25) + Padded("STATION", 13) + Padded("PORT", 14) +
           Padded("UNIT", 5) + Padded("BEFORE", 8) + Padded("FILE", 6) + Padded("OUTCOME", 16) +
           Padded("TRIES", 6) + Padded("BLOCK", 7) + Padded("SHA-256", 13) + "REASON\n";
}

std::string TableLine(const RecordRow& r) {
    // The digest is cut to its first 12 characters before it is escaped.
    const std::string sha =
        r.fileSha256 ? Shown(r.fileSha256->substr(0, kDigestShown)) : std::string("-");
    return Padded(Shown(r.startedAt), 24) + " " + Padded(Shown(r.station), 12) + " " +
           Padded(Shown(r.port), 13) + " " + Padded(Shown(r.unitModel), 4) + " " +
           Padded(Number(r.unitVersion), 7) + " " + Padded(Number(r.fileVersion), 5) + " " +
           Padded(Shown(r.outcome), 15) + " " + Padded(std::to_string(r.tries), 5) + " " +
           Padded(Number(r.failedBlock), 6) + " " + Padded(sha, 12) + " " + Shown(r.reason) + "\n";
}

// A row of JSON: numbers for numbers, strings otherwise (the record's texts,
// valid UTF-8, as their characters), null for NULL.
std::string JsonLine(const RecordRow& r) {
    // One JSON object per row, with keys in kColumns order. Comparing with the array's start puts
    // a comma before every column but the first.
    std::string line = "{";
    for (const record::Column& c : kColumns) {
        if (&c != kColumns) {
            line += ',';
        }
        const std::optional<std::string> cell = record::CellText(r, c);
        const bool number = c.kind == ColumnKind::Integer || c.kind == ColumnKind::Real;
        line += JsonString(c.name);
        line += ':';
        // NULL becomes null, numbers are written bare, and other text is written as a JSON UTF-8
        // string.
        line += !cell ? std::string("null") : number ? *cell : fleet::JsonUtf8String(*cell);
    }
    return line + "}\n";
}

std::string StatsText(const record::HistoryStats& stats, bool json) {
    if (json) {
        auto list = [](const std::vector<record::HistoryStats::Count>& counts) {
            std::vector<JsonObject> items;
            for (const auto& c : counts) {
                items.push_back(JsonObject().Add("key", c.key).Add("rows", c.rows));
            }
            return items;
        };
        return JsonObject()
                   .Add("event", "stats")
                   .Add("rows", stats.rows)
                   .Add("per_outcome", list(stats.perOutcome))
                   .Add("per_port", list(stats.perPort))
                   .Add("per_day", list(stats.perDay))
                   .Text() +
               "\n";
    }
    std::string out = "rows: " + std::to_string(stats.rows) + "\n";
    // The text form has three sections, each a title followed by its counts, right-aligned in 10
    // characters, and their keys.
    for (const auto& [title, counts] :
         {std::pair{"per outcome", &stats.perOutcome}, std::pair{"per port", &stats.perPort},
          std::pair{"per day", &stats.perDay}}) {
        out += title;
        out += ":\n";
        for (const auto& c : *counts) {
            char n[32];
            std::snprintf(n, sizeof n, "  %10lld  ", static_cast<long long>(c.rows));
            out += n;
            out += Shown(c.key);
            out += '\n';
        }
    }
    return out;
}

// The record's rows of `filter` (or their counts), from the station's file or
// the line's database; false with `why` on any error, even after rows.
using EachRow = std::function<bool(const RecordRow&)>;
// When no reader can be opened, the result is false with `why` filled by OpenRecordForReading.
// Otherwise either the counts are taken or each row is handed to `each`.
bool ReadRecord(const std::string& target, const record::HistoryFilter& filter, bool stats,
                record::HistoryStats& counts, const EachRow& each, std::string& why) {
    const std::unique_ptr<record::RecordReader> reader =
        record::OpenRecordForReading(target, kStatementTimeoutMs, why);
    if (!reader) {
        return false;
    }
    return stats ? reader->Stats(filter, counts, why) : reader->History(filter, each, why);
}

}  // namespace

// Needs a record target from --record or TOLVANE_RECORD. With --serve, the record is served
// instead of printed. Rows stream out through Output as they are read. Every failure returns 2.
int RunHistory(const CliOptions& o) {
    const std::string target = RecordTarget(o);
    if (target.empty()) {
        std::fprintf(stderr, "%s: --history needs a record: --record TARGET or TOLVANE_RECORD\n",
                     kProgram);
        return 2;
    }
    if (!o.serve.empty()) {
#ifdef TOLVANE_WITH_WEB
        return ServeRecord(o, target);
#else
        std::fprintf(stderr, "%s: --serve: this build serves no pages (they are served on Linux)\n",
                     kProgram);
        return 2;
#endif
    }
    record::HistoryWords words;
    words.since = o.since;
    words.until = o.until;
    words.outcome = o.outcome;
    words.sha256 = o.sha256;
    // Only the last -p port given becomes the port filter.
    if (!o.ports.empty()) {
        words.port = o.ports.back().name;
    }
    record::HistoryFilter filter;
    std::string why;
    if (!record::ParseHistoryFilter(words, filter, why)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return 2;
    }

    Output out;
    std::size_t rows = 0;
    // Returns out.Ok(), so a failed write reaches the reader as false.
    const EachRow each = [&](const RecordRow& r) {
        out.Add(o.csv ? record::CsvLine(r) : o.json ? JsonLine(r) : TableLine(r));
        ++rows;
        return out.Ok();
    };
    if (!o.stats) {
        // The heading is the CSV head, nothing for JSON, or the table head; --stats prints none.
        out.Add(o.csv ? record::CsvHead() : o.json ? std::string() : TableHead());
    }
    record::HistoryStats stats;
    const bool ok = ReadRecord(target, filter, o.stats, stats, each, why);
    // A write failure is checked first, so it is the error reported even when reading also failed.
    if (!out.Ok()) {
        std::fprintf(stderr, "%s: the answer cannot be written: %s\n", kProgram,
                     std::strerror(out.Error()));
        return 2;
    }
    if (!ok) {
        // What was read is shown, and said to be short of the answer.
        const bool rowsShown = rows > 0;
        out.Flush();
        std::fprintf(stderr, "%s: the record cannot be read: %s\n", kProgram,
                     fleet::Printable(why).c_str());
        if (rowsShown) {
            std::fprintf(stderr,
                         "%s: the rows above are not the whole answer: the record could not be "
                         "read to its end\n",
                         kProgram);
        }
        return 2;
    }
    if (o.stats) {
        out.Add(StatsText(stats, o.json));
    } else if (!o.csv && !o.json) {
        // Only the table ends with a row count; CSV and JSON lines do not.
        out.Add(std::to_string(rows) + " rows\n");
    }
    if (!out.Flush()) {
        std::fprintf(stderr, "%s: the answer cannot be written: %s\n", kProgram,
                     std::strerror(out.Error()));
        return 2;
    }
    return 0;
}

// Uses o.record directly, so TOLVANE_RECORD is not consulted. It checks the address, connects with
// the timeouts above, then drops or detaches the partitions and prints one line per partition
// name.
int RunRetire(const CliOptions& o) {
    const char* verb = o.detach ? "detached" : "dropped";
    std::string why;
    if (!record::LineStore::CheckUri(o.record, why)) {
        std::fprintf(stderr, "%s: the line's database cannot be reached by that address: %s\n",
                     kProgram, why.c_str());
        return 2;
    }
    record::LineStore line;
    std::vector<std::string> names;
    if (!line.Connect(o.record, kConnectTimeoutS, kStatementTimeoutMs, why) ||
        !line.RetirePartitions(
            o.retireBefore,
            o.detach ? record::LineStore::Retire::Detach : record::LineStore::Retire::Drop, names,
            why)) {
        std::fprintf(stderr, "%s: no partition %s: %s\n", kProgram, verb,
                     fleet::Printable(why).c_str());
        return 2;
    }
    // Finding no partition is not an error: a note goes to standard error and the status is 0.
    if (names.empty()) {
        std::fprintf(stderr, "%s: no partition ends on or before %s\n", kProgram,
                     o.retireBefore.c_str());
    }
    Output out;
    for (const std::string& name : names) {
        out.Add(std::string(verb) + " " + name + "\n");
    }
    if (!out.Flush()) {
        std::fprintf(stderr, "%s: the answer cannot be written: %s\n", kProgram,
                     std::strerror(out.Error()));
        return 2;
    }
    return 0;
}

}  // namespace tolvane::console
