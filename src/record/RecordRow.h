// One row of the record and the one table of its columns, kColumns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::record {

// One row of the table `loads`: one unit's run, as the bench engine recorded
// it. The same columns in the station's SQLite file and in a line's
// PostgreSQL database; what is not known is empty (NULL), never a
// placeholder. Times are ISO 8601 in UTC with milliseconds
// ("2026-12-13T09:41:07.250Z"). Texts are valid UTF-8 once stored (see
// StoredText.h for the rule that keeps other bytes).
struct RecordRow {
    std::string runId;           // one per run of a program, the same for all its rows
    std::int64_t rowNumber = 0;  // 1, 2, ... within the run: with runId, the row's key
    std::string startedAt;
    std::optional<std::string> endedAt;         // empty while the load is under way or was cut off
    std::optional<std::string> station;         // --station-name, else the host's name
    std::optional<std::string> operatorName;    // --operator, else the login name (column `operator`)
    std::optional<std::string> programVersion;  // "tolvane-cli 1.5.0"
    std::optional<std::string> port;            // as named: "COM1", "/dev/ttyUSB0"
    std::optional<std::string> device;          // the device it opens
    std::optional<std::string> adapter;         // "0403:6001 FTDI FT232R"
    std::optional<std::string> adapterSerial;
    std::optional<std::string> unitModel;  // "R15"
    std::optional<std::int64_t> unitIdentity;
    std::optional<std::int64_t> unitFirmware;
    std::optional<std::int64_t> unitVersion;
    std::optional<std::string> unitVersionText;
    std::optional<std::string> fileName;
    std::optional<std::string> fileKind;  // "program", "preset"
    std::optional<std::string> fileSha256;
    std::optional<std::int64_t> fileVersion;
    std::string outcome;  // one of kOutcomeKeys
    int exitStatus = 0;
    std::optional<std::string> reason;
    std::optional<std::int64_t> failedBlock;  // the refused block; of a row cut off, the last known
    std::optional<std::int64_t> blocksWritten;
    std::optional<std::int64_t> blocksSkipped;
    std::optional<double> seconds;
    int tries = 0;
};

// The outcomes a row may have: the bench engine's (fleet::OutcomeKey), and
// the record's own two. A row is written "under_way" when its unit's run
// starts and completed when it ends; one whose process ended before that
// (killed, power lost) is "interrupted".
inline constexpr const char* kOutcomeUnderWay = "under_way";
inline constexpr const char* kOutcomeInterrupted = "interrupted";
inline constexpr const char* kOutcomeKeys[] = {
    "loaded",      "already_current", "identified", "port_not_opened", "unit_refused",
    "file_refused", "declined",       "load_failed", "stopped",        "not_attempted",
    kOutcomeUnderWay, kOutcomeInterrupted,
};

// How a column's value is kept and shown.
enum class ColumnKind {
    Text,     // TEXT / text; a string in JSON
    Integer,  // INTEGER / bigint (or integer); a number in JSON
    Real,     // REAL / double precision; shown with 3 decimals
    Time,     // TEXT in ISO 8601 / timestamptz; a string in JSON
};

using FieldRef = std::variant<std::string RecordRow::*, std::optional<std::string> RecordRow::*,
                              std::int64_t RecordRow::*, std::optional<std::int64_t> RecordRow::*,
                              int RecordRow::*, std::optional<double> RecordRow::*>;

// One column of `loads`: its name, its kind, whether it may be NULL, and the
// field of RecordRow that holds it. Both stores' reads and writes and every
// output of --history (table aside, which picks its columns) are made from
// this table; the schemas are the steps of each store (kept as the SQL they
// ran), which a test holds against this table.
struct Column {
    const char* name;
    ColumnKind kind;
    bool required;  // NOT NULL
    FieldRef field;
};
inline constexpr Column kColumns[] = {
    {"run_id", ColumnKind::Text, true, &RecordRow::runId},
    {"row_number", ColumnKind::Integer, true, &RecordRow::rowNumber},
    {"started_at", ColumnKind::Time, true, &RecordRow::startedAt},
    {"ended_at", ColumnKind::Time, false, &RecordRow::endedAt},
    {"station", ColumnKind::Text, false, &RecordRow::station},
    {"operator", ColumnKind::Text, false, &RecordRow::operatorName},
    {"program_version", ColumnKind::Text, false, &RecordRow::programVersion},
    {"port", ColumnKind::Text, false, &RecordRow::port},
    {"device", ColumnKind::Text, false, &RecordRow::device},
    {"adapter", ColumnKind::Text, false, &RecordRow::adapter},
    {"adapter_serial", ColumnKind::Text, false, &RecordRow::adapterSerial},
    {"unit_model", ColumnKind::Text, false, &RecordRow::unitModel},
    {"unit_identity", ColumnKind::Integer, false, &RecordRow::unitIdentity},
    {"unit_firmware", ColumnKind::Integer, false, &RecordRow::unitFirmware},
    {"unit_version", ColumnKind::Integer, false, &RecordRow::unitVersion},
    {"unit_version_text", ColumnKind::Text, false, &RecordRow::unitVersionText},
    {"file_name", ColumnKind::Text, false, &RecordRow::fileName},
    {"file_kind", ColumnKind::Text, false, &RecordRow::fileKind},
    {"file_sha256", ColumnKind::Text, false, &RecordRow::fileSha256},
    {"file_version", ColumnKind::Integer, false, &RecordRow::fileVersion},
    {"outcome", ColumnKind::Text, true, &RecordRow::outcome},
    {"exit_status", ColumnKind::Integer, true, &RecordRow::exitStatus},
    {"reason", ColumnKind::Text, false, &RecordRow::reason},
    {"failed_block", ColumnKind::Integer, false, &RecordRow::failedBlock},
    {"blocks_written", ColumnKind::Integer, false, &RecordRow::blocksWritten},
    {"blocks_skipped", ColumnKind::Integer, false, &RecordRow::blocksSkipped},
    {"seconds", ColumnKind::Real, false, &RecordRow::seconds},
    {"tries", ColumnKind::Integer, true, &RecordRow::tries},
};

// The value of column `c` of `r` as every output writes it: nullopt for NULL,
// integers in decimal, reals with 3 decimals, texts and times as stored.
std::optional<std::string> CellText(const RecordRow& r, const Column& c);
// Sets column `c` of `r` from its text (as CellText gives it, or as a store
// returns it); nullopt sets NULL (a required column its zero value). False
// when the text is not a value of the column's kind.
bool SetCell(RecordRow& r, const Column& c, const std::optional<std::string>& text);

// The schema's version: PRAGMA user_version in SQLite, the one row of
// `tolvane_schema` in PostgreSQL (where it goes on alone after 3:
// kLineSchemaVersion, LineSession.h). A store of an older version is upgraded in
// one transaction, by the steps kept for each version; a newer one is
// refused and never touched.
//   1: the table `loads` (every column but ended_at NOT NULL as today's).
//   2: ended_at may be NULL (a row under way, or interrupted).
//   3: indexes for the record's page: each station's last row and an
//      image's latest name found without reading the others, the counts of
//      a period made from an index alone.
inline constexpr int kSchemaVersion = 3;

}  // namespace tolvane::record
