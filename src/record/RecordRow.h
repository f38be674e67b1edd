#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::record {

// One row of the table `loads`: one unit's run, as the bench engine recorded
// it. The same columns in the station's SQLite file and in a line's
// PostgreSQL database; what is not known is empty (NULL), never a
// placeholder. Times are ISO 8601 in UTC with milliseconds
// ("2026-12-13T09:41:07.250Z").
struct RecordRow {
    std::string runId;           // one per run of a program, the same for all its rows
    std::int64_t rowNumber = 0;  // 1, 2, ... within the run: with runId, the row's key
    std::string startedAt;
    std::string endedAt;
    std::optional<std::string> station;         // the host's name
    std::optional<std::string> operatorName;    // the login name (column `operator`)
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
    std::string outcome;  // loaded, already_current, identified, port_not_opened, ...
    int exitStatus = 0;
    std::optional<std::string> reason;
    std::optional<std::int64_t> failedBlock;
    std::optional<std::int64_t> blocksWritten;
    std::optional<std::int64_t> blocksSkipped;
    std::optional<double> seconds;
    int tries = 0;
};

// The columns of `loads`, in order, with their SQL types in SQLite and in
// PostgreSQL: the one description both schemas are made from.
struct ColumnSpec {
    const char* name;
    const char* sqliteType;
    const char* postgresType;
};
inline constexpr ColumnSpec kLoadColumns[] = {
    {"run_id", "TEXT NOT NULL", "text NOT NULL"},
    {"row_number", "INTEGER NOT NULL", "bigint NOT NULL"},
    {"started_at", "TEXT NOT NULL", "timestamptz NOT NULL"},
    {"ended_at", "TEXT NOT NULL", "timestamptz NOT NULL"},
    {"station", "TEXT", "text"},
    {"operator", "TEXT", "text"},
    {"program_version", "TEXT", "text"},
    {"port", "TEXT", "text"},
    {"device", "TEXT", "text"},
    {"adapter", "TEXT", "text"},
    {"adapter_serial", "TEXT", "text"},
    {"unit_model", "TEXT", "text"},
    {"unit_identity", "INTEGER", "bigint"},
    {"unit_firmware", "INTEGER", "integer"},
    {"unit_version", "INTEGER", "integer"},
    {"unit_version_text", "TEXT", "text"},
    {"file_name", "TEXT", "text"},
    {"file_kind", "TEXT", "text"},
    {"file_sha256", "TEXT", "text"},
    {"file_version", "INTEGER", "bigint"},
    {"outcome", "TEXT NOT NULL", "text NOT NULL"},
    {"exit_status", "INTEGER NOT NULL", "integer NOT NULL"},
    {"reason", "TEXT", "text"},
    {"failed_block", "INTEGER", "bigint"},
    {"blocks_written", "INTEGER", "bigint"},
    {"blocks_skipped", "INTEGER", "bigint"},
    {"seconds", "REAL", "double precision"},
    {"tries", "INTEGER NOT NULL", "integer NOT NULL"},
};

// The schema's version: PRAGMA user_version in SQLite, the one row of
// `tolvane_schema` in PostgreSQL. A store of an older version is upgraded in
// one transaction; a newer one is refused and never touched.
inline constexpr int kSchemaVersion = 1;

}  // namespace tolvane::record
