#include <cstdio>
#include <string>
#include <vector>

#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/Recorder.h"
#include "ui/console/Fleet.h"
#include "ui/console/TextOut.h"

namespace tolvane::console {

namespace {

using record::RecordRow;

// A row's columns as texts, in the order of the table; nullopt: NULL.
std::vector<std::optional<std::string>> Cells(const RecordRow& r) {
    auto text = [](const std::optional<std::string>& v) { return v; };
    auto number = [](const std::optional<std::int64_t>& v) {
        return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt;
    };
    std::optional<std::string> seconds;
    if (r.seconds) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.3f", *r.seconds);
        seconds = figure;
    }
    return {r.runId,
            std::to_string(r.rowNumber),
            r.startedAt,
            r.endedAt,
            text(r.station),
            text(r.operatorName),
            text(r.programVersion),
            text(r.port),
            text(r.device),
            text(r.adapter),
            text(r.adapterSerial),
            text(r.unitModel),
            number(r.unitIdentity),
            number(r.unitFirmware),
            number(r.unitVersion),
            text(r.unitVersionText),
            text(r.fileName),
            text(r.fileKind),
            text(r.fileSha256),
            number(r.fileVersion),
            r.outcome,
            std::to_string(r.exitStatus),
            text(r.reason),
            number(r.failedBlock),
            number(r.blocksWritten),
            number(r.blocksSkipped),
            seconds,
            std::to_string(r.tries)};
}

// A field of CSV (RFC 4180): in double quotes when it holds a comma, a
// quote or a line break, its quotes doubled. NULL is an empty field.
std::string CsvField(const std::optional<std::string>& v) {
    if (!v) {
        return {};
    }
    if (v->find_first_of(",\"\r\n") == std::string::npos) {
        return *v;
    }
    std::string quoted = "\"";
    for (const char c : *v) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

std::string Padded(const std::string& text, std::size_t width) {
    std::string s = text;
    if (s.size() < width) {
        s.resize(width, ' ');
    }
    return s;
}

std::string Or(const std::optional<std::string>& v, const char* unknown = "-") {
    return v ? *v : std::string(unknown);
}

}  // namespace

int RunHistory(const CliOptions& o) {
    const std::string target = RecordTarget(o);
    if (target.empty()) {
        std::fprintf(stderr, "%s: --history needs a record: --record TARGET or TOLVANE_RECORD\n",
                     kProgram);
        return 2;
    }
    record::HistoryFilter filter;
    if (!o.since.empty()) {
        filter.since = o.since;
    }
    if (!o.until.empty()) {
        filter.until = o.until;
    }
    if (!o.ports.empty()) {
        filter.port = o.ports.back().name;
    }
    if (!o.outcome.empty()) {
        filter.outcome = o.outcome;
    }
    if (!o.sha256.empty()) {
        filter.sha256 = o.sha256;
    }

    std::string why;
    std::vector<RecordRow> rows;
    record::HistoryStats stats;
    bool ok = false;
    if (record::IsLineTarget(target)) {
        record::LineStore line;
        constexpr int kConnectTimeoutS = 5;
        constexpr int kStatementTimeoutMs = 30000;
        ok = line.Connect(target, kConnectTimeoutS, kStatementTimeoutMs, why);
        if (ok && o.stats) {
            stats = line.Stats(filter, why);
            ok = why.empty();
        } else if (ok) {
            rows = line.History(filter, why);
            ok = why.empty();
        }
    } else {
        record::LocalStore local;
        ok = local.OpenForReading(target, why);
        if (ok && o.stats) {
            stats = local.Stats(filter);
        } else if (ok) {
            rows = local.History(filter);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "%s: the record cannot be read: %s\n", kProgram, why.c_str());
        return 2;
    }

    std::string out;
    if (o.stats) {
        if (o.json) {
            auto list = [](const std::vector<record::HistoryStats::Count>& counts) {
                std::vector<JsonObject> items;
                for (const auto& c : counts) {
                    items.push_back(JsonObject().Add("key", c.key).Add("rows", c.rows));
                }
                return items;
            };
            out = JsonObject()
                      .Add("event", "stats")
                      .Add("rows", stats.rows)
                      .Add("per_outcome", list(stats.perOutcome))
                      .Add("per_port", list(stats.perPort))
                      .Add("per_day", list(stats.perDay))
                      .Text() +
                  "\n";
        } else {
            out = "rows: " + std::to_string(stats.rows) + "\n";
            for (const auto& [title, counts] :
                 {std::pair{"per outcome", &stats.perOutcome},
                  std::pair{"per port", &stats.perPort}, std::pair{"per day", &stats.perDay}}) {
                out += title;
                out += ":\n";
                for (const auto& c : *counts) {
                    char n[32];
                    std::snprintf(n, sizeof n, "  %10lld  ", static_cast<long long>(c.rows));
                    out += n;
                    out += c.key;
                    out += '\n';
                }
            }
        }
    } else if (o.csv) {
        for (const record::ColumnSpec& c : record::kLoadColumns) {
            if (&c != record::kLoadColumns) {
                out += ',';
            }
            out += c.name;
        }
        out += "\r\n";
        for (const RecordRow& r : rows) {
            const auto cells = Cells(r);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                out += CsvField(cells[i]);
            }
            out += "\r\n";
        }
    } else if (o.json) {
        for (const RecordRow& r : rows) {
            const auto cells = Cells(r);
            std::string line = "{";
            for (std::size_t i = 0; i < cells.size(); ++i) {
                // Numbers as numbers, texts as strings, NULL as null.
                const std::string type = record::kLoadColumns[i].sqliteType;
                const bool numeric = type.rfind("INTEGER", 0) == 0 || type.rfind("REAL", 0) == 0;
                if (i > 0) {
                    line += ',';
                }
                line += JsonString(record::kLoadColumns[i].name);
                line += ':';
                line += !cells[i] ? std::string("null")
                        : numeric ? *cells[i]
                                  : JsonString(*cells[i]);
            }
            out += line + "}\n";
        }
    } else {
        out = Padded("STARTED (UTC)", 25) + Padded("PORT", 14) + Padded("UNIT", 5) +
              Padded("BEFORE", 8) + Padded("FILE", 6) + Padded("OUTCOME", 16) + "TRIES  SHA-256\n";
        for (const RecordRow& r : rows) {
            out += Padded(r.startedAt, 24) + " " + Padded(Or(r.port), 13) + " " +
                   Padded(Or(r.unitModel), 4) + " " +
                   Padded(r.unitVersion ? std::to_string(*r.unitVersion) : "-", 7) + " " +
                   Padded(r.fileVersion ? std::to_string(*r.fileVersion) : "-", 5) + " " +
                   Padded(r.outcome, 15) + " " + Padded(std::to_string(r.tries), 6) + " " +
                   (r.fileSha256 ? r.fileSha256->substr(0, 12) : std::string("-")) + "\n";
        }
        out += std::to_string(rows.size()) + " rows\n";
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace tolvane::console
