#include "record/LocalStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

namespace tolvane::record {

namespace {

// PRAGMA application_id of a record file of ours ("TOLV"): what tells it
// from any other SQLite file.
constexpr int kApplicationId = 0x544F4C56;
// How long a write waits for another process's transaction to end.
constexpr int kBusyTimeoutMs = 5000;

// Each column of `loads` and the field of RecordRow it holds, in the order of
// kLoadColumns (checked below).
using FieldRef = std::variant<std::string RecordRow::*, std::optional<std::string> RecordRow::*,
                              std::int64_t RecordRow::*, std::optional<std::int64_t> RecordRow::*,
                              int RecordRow::*, std::optional<double> RecordRow::*>;
struct ColumnField {
    const char* name;
    FieldRef field;
};
constexpr ColumnField kFields[] = {
    {"run_id", &RecordRow::runId},
    {"row_number", &RecordRow::rowNumber},
    {"started_at", &RecordRow::startedAt},
    {"ended_at", &RecordRow::endedAt},
    {"station", &RecordRow::station},
    {"operator", &RecordRow::operatorName},
    {"program_version", &RecordRow::programVersion},
    {"port", &RecordRow::port},
    {"device", &RecordRow::device},
    {"adapter", &RecordRow::adapter},
    {"adapter_serial", &RecordRow::adapterSerial},
    {"unit_model", &RecordRow::unitModel},
    {"unit_identity", &RecordRow::unitIdentity},
    {"unit_firmware", &RecordRow::unitFirmware},
    {"unit_version", &RecordRow::unitVersion},
    {"unit_version_text", &RecordRow::unitVersionText},
    {"file_name", &RecordRow::fileName},
    {"file_kind", &RecordRow::fileKind},
    {"file_sha256", &RecordRow::fileSha256},
    {"file_version", &RecordRow::fileVersion},
    {"outcome", &RecordRow::outcome},
    {"exit_status", &RecordRow::exitStatus},
    {"reason", &RecordRow::reason},
    {"failed_block", &RecordRow::failedBlock},
    {"blocks_written", &RecordRow::blocksWritten},
    {"blocks_skipped", &RecordRow::blocksSkipped},
    {"seconds", &RecordRow::seconds},
    {"tries", &RecordRow::tries},
};

constexpr bool FieldsFollowTheColumns() {
    if (std::size(kFields) != std::size(kLoadColumns)) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        if (std::string_view(kFields[i].name) != kLoadColumns[i].name) {
            return false;
        }
    }
    return true;
}
static_assert(FieldsFollowTheColumns(), "kFields must name the columns of kLoadColumns in order");

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The text of the column list: "run_id, row_number, ...", each name prefixed.
std::string ColumnList(const char* prefix = "") {
    std::string text;
    for (const ColumnSpec& c : kLoadColumns) {
        text += text.empty() ? "" : ", ";
        text += prefix;
        text += c.name;
    }
    return text;
}

std::string CreateLoadsSql(const char* table) {
    std::string sql = std::string("CREATE TABLE ") + table + " (\n";
    for (const ColumnSpec& c : kLoadColumns) {
        sql += "    " + std::string(c.name) + " " + c.sqliteType + ",\n";
    }
    sql += "    UNIQUE (run_id, row_number)\n)";
    return sql;
}

// The rest of the schema: made when missing, so every step may run it.
constexpr const char* kIndexesAndSpoolSql =
    // --history by time, by port, by file: each filter with a time range reads
    // only the rows it shows.
    "CREATE INDEX IF NOT EXISTS loads_started_at ON loads (started_at);"
    "CREATE INDEX IF NOT EXISTS loads_port ON loads (port, started_at);"
    "CREATE INDEX IF NOT EXISTS loads_file_sha256 ON loads (file_sha256, started_at);"
    // The rows already in a line's database: beside `loads`, so that `loads`
    // has the same columns here as there.
    "CREATE TABLE IF NOT EXISTS line_sent ("
    " run_id TEXT NOT NULL, row_number INTEGER NOT NULL,"
    " PRIMARY KEY (run_id, row_number)) WITHOUT ROWID;";

// The system's words for an errno value.
std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

// SQLite's words for the last failure on `db`, with the system's when a
// system call failed.
std::string SqliteText(sqlite3* db) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int sys = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (sys != 0) {
        text += " (" + std::system_category().message(sys) + ")";  // errno, or Windows' code
    }
    return text;
}

// Whether the system's file functions can be given `path` (our strings are
// UTF-8). On Windows a path is UTF-16, and text that is not UTF-8 would not
// convert: such a path is left to SQLite alone, whose words are then all the
// reason there is.
bool Convertible(const std::string& path) {
#ifdef _WIN32
    for (std::size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || i + length > path.size()) {
            return false;
        }
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
#else
    (void)path;  // any bytes name a file
#endif
    return true;
}

std::filesystem::path FsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Whether the file can be written, creating it (empty) when it is missing;
// false with the system's reason. SQLite itself would only say that it is
// "unable to open database file".
bool ProbeWritable(const std::string& path, std::string& why) {
    if (!Convertible(path)) {
        return true;
    }
    std::error_code ec;
    const bool existed = std::filesystem::exists(FsPath(path), ec);
    errno = 0;
    std::ofstream probe(FsPath(path), std::ios::binary | std::ios::app);
    if (probe) {
        return true;
    }
    const int err = errno;
    why = std::string(existed ? "cannot write " : "cannot create ") + path + ": " +
          (err != 0 ? ErrnoText(err) : std::string("the system refused"));
    return false;
}

class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_st, nullptr) !=
            SQLITE_OK) {
            m_st = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_st != nullptr; }
    sqlite3_stmt* get() const { return m_st; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_st != nullptr ? sqlite3_step(m_st) : sqlite3_errcode(m_db); }

    void BindText(int index, const std::string& text) {
        sqlite3_bind_text(m_st, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void BindInt(int index, std::int64_t value) { sqlite3_bind_int64(m_st, index, value); }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_st, column));
        return text != nullptr
                   ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_st, column)))
                   : std::string();
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_st, column); }
    bool IsNull(int column) const { return sqlite3_column_type(m_st, column) == SQLITE_NULL; }

  private:
    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
};

bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Binds the fields of `row` to parameters first, first + 1, ... in column order.
void BindRow(Statement& st, int first, const RecordRow& row) {
    int index = first;
    for (const ColumnField& c : kFields) {
        std::visit(Overloaded{
                       [&](std::string RecordRow::*m) { st.BindText(index, row.*m); },
                       [&](std::optional<std::string> RecordRow::*m) {
                           if ((row.*m).has_value()) {
                               st.BindText(index, *(row.*m));
                           }
                       },
                       [&](std::int64_t RecordRow::*m) { st.BindInt(index, row.*m); },
                       [&](std::optional<std::int64_t> RecordRow::*m) {
                           if ((row.*m).has_value()) {
                               st.BindInt(index, *(row.*m));
                           }
                       },
                       [&](int RecordRow::*m) { st.BindInt(index, row.*m); },
                       [&](std::optional<double> RecordRow::*m) {
                           if ((row.*m).has_value()) {
                               sqlite3_bind_double(st.get(), index, *(row.*m));
                           }
                       },
                   },
                   c.field);
        ++index;  // a parameter left unbound is NULL
    }
}

// Reads the columns first, first + 1, ... (in column order) into a row.
RecordRow ReadRow(const Statement& st, int first) {
    RecordRow row;
    int column = first;
    for (const ColumnField& c : kFields) {
        const bool null = st.IsNull(column);
        std::visit(Overloaded{
                       [&](std::string RecordRow::*m) { row.*m = st.Text(column); },
                       [&](std::optional<std::string> RecordRow::*m) {
                           if (!null) {
                               row.*m = st.Text(column);
                           }
                       },
                       [&](std::int64_t RecordRow::*m) { row.*m = st.Int(column); },
                       [&](std::optional<std::int64_t> RecordRow::*m) {
                           if (!null) {
                               row.*m = st.Int(column);
                           }
                       },
                       [&](int RecordRow::*m) { row.*m = static_cast<int>(st.Int(column)); },
                       [&](std::optional<double> RecordRow::*m) {
                           if (!null) {
                               row.*m = sqlite3_column_double(st.get(), column);
                           }
                       },
                   },
                   c.field);
        ++column;
    }
    return row;
}

// What the file holds, as far as the schema goes.
struct FileSchema {
    bool ours = false;   // our application id, or an empty database (ours to make)
    bool empty = false;  // no table at all: a new file
    int version = 0;
};

int PragmaInt(sqlite3* db, const char* pragma, int& rc) {
    Statement st(db, std::string("PRAGMA ") + pragma);
    rc = st.Step();
    const int value = rc == SQLITE_ROW ? static_cast<int>(st.Int(0)) : 0;
    if (rc == SQLITE_ROW) {
        rc = SQLITE_OK;
    }
    return value;
}

// Reads the file's identity; the SQLite result code (SQLITE_NOTADB for a
// file that is not SQLite at all).
int ReadSchema(sqlite3* db, FileSchema& schema) {
    int rc = SQLITE_OK;
    const int applicationId = PragmaInt(db, "application_id", rc);
    if (rc != SQLITE_OK) {
        return rc;
    }
    schema.version = PragmaInt(db, "user_version", rc);
    if (rc != SQLITE_OK) {
        return rc;
    }
    Statement objects(db, "SELECT count(*) FROM sqlite_schema");
    rc = objects.Step();
    if (rc != SQLITE_ROW) {
        return rc;
    }
    schema.empty = objects.Int(0) == 0;
    schema.ours = applicationId == kApplicationId ||
                  (applicationId == 0 && schema.empty && schema.version == 0);
    return SQLITE_OK;
}

// The write-ahead log and its index live beside the file: a folder that
// does not take them leaves the file readable but not shared for writing.
std::string NoRoomBeside(const std::string& path, sqlite3* db) {
    return "cannot write beside " + path + ": its folder must let " + path + "-wal and " + path +
           "-shm be made (" + SqliteText(db) + ")";
}

std::string NotOurs(const std::string& path) {
    return "not a record file of tolvane: " + path;
}

std::string NewerVersion(const std::string& path, int version) {
    return "the record file " + path + " has schema version " + std::to_string(version) +
           "; this program knows " + std::to_string(kSchemaVersion) + " and leaves it as it is";
}

// From version 0 (a new, empty file, or one of ours from before the schema
// had a version): `loads` as kLoadColumns has it, its indexes and the spool's
// table. A `loads` that lacks columns is made anew with every column in
// order and its rows, rowids (the order they came in) included; a column
// that may be NULL is NULL in the old rows, one that may not cannot be made
// up, and the file is refused.
bool UpgradeFrom0(sqlite3* db, std::string& problem) {
    std::vector<std::string> present;
    {
        Statement info(db, "PRAGMA table_info(loads)");
        while (info.Step() == SQLITE_ROW) {
            present.push_back(info.Text(1));
        }
    }
    if (present.empty()) {
        return Exec(db, CreateLoadsSql("loads")) && Exec(db, kIndexesAndSpoolSql);
    }
    std::string kept;
    std::vector<std::string> all;
    for (const ColumnSpec& c : kLoadColumns) {
        all.emplace_back(c.name);
        const bool there = std::find(present.begin(), present.end(), c.name) != present.end();
        if (there) {
            kept += std::string(", ") + c.name;
        } else if (std::strstr(c.sqliteType, "NOT NULL") != nullptr) {
            problem = std::string("its table loads lacks the column ") + c.name;
            return false;
        }
    }
    for (const std::string& name : present) {
        const bool known = std::any_of(std::begin(kLoadColumns), std::end(kLoadColumns),
                                       [&](const ColumnSpec& c) { return name == c.name; });
        if (!known) {
            problem = "its table loads has a column this program does not know: " + name;
            return false;
        }
    }
    if (present == all) {
        return Exec(db, kIndexesAndSpoolSql);
    }
    return Exec(db, CreateLoadsSql("loads_upgraded")) &&
           Exec(db, "INSERT INTO loads_upgraded (rowid" + kept + ") SELECT rowid" + kept +
                        " FROM loads") &&
           Exec(db, "DROP TABLE loads") && Exec(db, "ALTER TABLE loads_upgraded RENAME TO loads") &&
           Exec(db, kIndexesAndSpoolSql);
}

// The way from each older version to the next, applied in order in one
// transaction.
struct UpgradeStep {
    int from;
    bool (*apply)(sqlite3* db, std::string& problem);
};
constexpr UpgradeStep kUpgrades[] = {
    {0, UpgradeFrom0},
};
static_assert(std::size(kUpgrades) == kSchemaVersion, "one step from each older version");

// Texts of --history: an ISO time with a blank for the "T", or a trailing
// "Z", compares as text with the stored ones ("2026-12-13T09:41:07.250Z").
std::string AsStoredTime(std::string t) {
    if (t.size() > 10 && t[10] == ' ') {
        t[10] = 'T';
    }
    if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) {
        t.pop_back();
    }
    return t;
}

// The WHERE clause of a filter, with its values in order.
std::string WhereOf(const HistoryFilter& filter, std::vector<std::string>& values) {
    std::string where;
    auto add = [&](const char* condition, const std::string& value) {
        where += where.empty() ? " WHERE " : " AND ";
        where += condition;
        values.push_back(value);
    };
    if (filter.since) {
        add("started_at >= ?", AsStoredTime(*filter.since));
    }
    if (filter.until) {
        add("started_at < ?", AsStoredTime(*filter.until));
    }
    if (filter.port) {
        add("port = ?", *filter.port);
    }
    if (filter.outcome) {
        add("outcome = ?", *filter.outcome);
    }
    if (filter.sha256) {
        std::string sha = *filter.sha256;
        std::transform(sha.begin(), sha.end(), sha.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        add("file_sha256 = ?", sha);
    }
    return where;
}

std::vector<HistoryStats::Count> Counts(sqlite3* db, const std::string& sql,
                                        const std::vector<std::string>& values) {
    std::vector<HistoryStats::Count> counts;
    Statement st(db, sql);
    for (std::size_t i = 0; i < values.size(); ++i) {
        st.BindText(static_cast<int>(i) + 1, values[i]);
    }
    while (st.Step() == SQLITE_ROW) {
        counts.push_back({st.Text(0), st.Int(1)});
    }
    return counts;
}

}  // namespace

struct LocalStore::Impl {
    sqlite3* db = nullptr;
    std::string path;
    // Every row up to this rowid is in the line's database. Rows are never
    // deleted and a new row's rowid is above every other, so a row once sent
    // stays below the mark and Unsent need not read it again.
    std::int64_t sentThrough = 0;

    ~Impl() { sqlite3_close_v2(db); }

    std::string WriteFailure() const { return "cannot write " + path + ": " + SqliteText(db); }

    // Runs `work` in a write transaction of its own (waiting for other
    // writers up to the busy timeout); committed when it returns true.
    template <class Work>
    bool Write(Work work, std::string& why) {
        if (!Exec(db, "BEGIN IMMEDIATE")) {
            why = WriteFailure();
            return false;
        }
        if (!work() || !Exec(db, "COMMIT")) {
            if (why.empty()) {
                why = WriteFailure();
            }
            Exec(db, "ROLLBACK");
            return false;
        }
        return true;
    }
};

LocalStore::LocalStore() = default;
LocalStore::~LocalStore() = default;

bool LocalStore::IsOpen() const {
    return m != nullptr;
}

bool LocalStore::Open(const std::string& path, std::string& why) {
    m.reset();
    why.clear();
    if (!ProbeWritable(path, why)) {
        return false;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    // Not SQLITE_OPEN_CREATE: the probe made a missing file, and a file that
    // vanished since is a failure, not a new record.
    if (sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        why = "cannot open " + path + ": " + SqliteText(impl->db);
        return false;
    }
    sqlite3* const db = impl->db;
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);

    // Nothing is written before the file is known to be ours and not newer.
    FileSchema schema;
    int rc = ReadSchema(db, schema);
    if (rc == SQLITE_NOTADB) {
        why = NotOurs(path);
        return false;
    }
    if ((rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN) {
        why = NoRoomBeside(path, db);
        return false;
    }
    if (rc != SQLITE_OK) {
        why = "cannot read " + path + ": " + SqliteText(db);
        return false;
    }
    if (!schema.ours) {
        why = NotOurs(path);
        return false;
    }
    if (schema.version > kSchemaVersion) {
        why = NewerVersion(path, schema.version);
        return false;
    }
    if (schema.version < kSchemaVersion) {
        // Read again inside the transaction: another process may have made
        // or upgraded the file since.
        std::string problem;
        const bool upgraded = impl->Write(
            [&] {
                if (ReadSchema(db, schema) != SQLITE_OK) {
                    return false;
                }
                if (!schema.ours) {
                    why = NotOurs(path);
                    return false;
                }
                if (schema.version > kSchemaVersion) {
                    why = NewerVersion(path, schema.version);
                    return false;
                }
                for (const UpgradeStep& step : kUpgrades) {
                    if (step.from < schema.version) {
                        continue;
                    }
                    if (!step.apply(db, problem)) {
                        if (!problem.empty()) {
                            why = "the record file " + path + " has schema version " +
                                  std::to_string(schema.version) +
                                  " and cannot be upgraded: " + problem;
                        }
                        return false;
                    }
                }
                return Exec(db, "PRAGMA application_id = " + std::to_string(kApplicationId)) &&
                       Exec(db, "PRAGMA user_version = " + std::to_string(kSchemaVersion));
            },
            why);
        if (!upgraded) {
            return false;
        }
    }

    // Several processes write the file: a write-ahead log, each commit on the
    // disk before it returns.
    Statement wal(db, "PRAGMA journal_mode = WAL");
    if (wal.Step() != SQLITE_ROW || wal.Text(0) != "wal") {
        why = NoRoomBeside(path, db);
        return false;
    }
    if (!Exec(db, "PRAGMA synchronous = FULL")) {
        why = impl->WriteFailure();
        return false;
    }
    m = std::move(impl);
    return true;
}

bool LocalStore::OpenForReading(const std::string& path, std::string& why) {
    m.reset();
    why.clear();
    std::error_code ec;
    if (Convertible(path) && !std::filesystem::exists(FsPath(path), ec)) {
        why = "cannot open " + path + ": " +
              (ec ? ec.message()
                  : std::make_error_code(std::errc::no_such_file_or_directory).message());
        return false;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        why = "cannot open " + path + ": " + SqliteText(impl->db);
        return false;
    }
    sqlite3_busy_timeout(impl->db, kBusyTimeoutMs);
    FileSchema schema;
    const int rc = ReadSchema(impl->db, schema);
    if (rc == SQLITE_NOTADB || (rc == SQLITE_OK && (!schema.ours || schema.empty))) {
        why = NotOurs(path);
        return false;
    }
    if (rc != SQLITE_OK) {
        why = "cannot read " + path + ": " + SqliteText(impl->db);
        return false;
    }
    if (schema.version > kSchemaVersion) {
        why = NewerVersion(path, schema.version);
        return false;
    }
    if (schema.version < kSchemaVersion) {
        why = "the record file " + path + " has schema version " + std::to_string(schema.version) +
              "; it is upgraded to " + std::to_string(kSchemaVersion) +
              " the next time a load is recorded in it";
        return false;
    }
    m = std::move(impl);
    return true;
}

bool LocalStore::Append(const RecordRow& row, std::string& why) {
    why.clear();
    if (!m) {
        why = "no record file is open";
        return false;
    }
    std::string params;
    for (std::size_t i = 0; i < std::size(kLoadColumns); ++i) {
        params += i == 0 ? "?" : ", ?";
    }
    return m->Write(
        [&] {
            Statement insert(m->db,
                             "INSERT INTO loads (" + ColumnList() + ") VALUES (" + params + ")");
            BindRow(insert, 1, row);
            const int rc = insert.Step();
            if (rc == SQLITE_CONSTRAINT_UNIQUE) {
                why = "the record file " + m->path + " already holds row " +
                      std::to_string(row.rowNumber) + " of run " + row.runId;
            }
            return rc == SQLITE_DONE;
        },
        why);
}

std::vector<RecordRow> LocalStore::Unsent(std::size_t limit) {
    std::vector<RecordRow> rows;
    if (!m || limit == 0) {
        return rows;
    }
    // One read transaction: the rows and the highest rowid of the same moment.
    if (!Exec(m->db, "BEGIN")) {
        return rows;
    }
    Statement st(m->db, "SELECT l.rowid, " + ColumnList("l.") +
                            " FROM loads AS l WHERE l.rowid > ? AND NOT EXISTS (SELECT 1 FROM "
                            "line_sent AS s WHERE s.run_id = l.run_id AND s.row_number = "
                            "l.row_number) ORDER BY l.rowid LIMIT ?");
    st.BindInt(1, m->sentThrough);
    st.BindInt(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    std::int64_t firstRowid = 0;
    while (st.Step() == SQLITE_ROW) {
        if (rows.empty()) {
            firstRowid = st.Int(0);
        }
        rows.push_back(ReadRow(st, 1));
    }
    if (!rows.empty()) {
        m->sentThrough = firstRowid - 1;
    } else {
        Statement last(m->db, "SELECT max(rowid) FROM loads");
        if (last.Step() == SQLITE_ROW && !last.IsNull(0)) {
            m->sentThrough = last.Int(0);
        }
    }
    Exec(m->db, "COMMIT");
    return rows;
}

bool LocalStore::MarkSent(const std::string& runId, std::int64_t rowNumber, std::string& why) {
    why.clear();
    if (!m) {
        why = "no record file is open";
        return false;
    }
    return m->Write(
        [&] {
            Statement mark(m->db,
                           "INSERT OR IGNORE INTO line_sent (run_id, row_number) SELECT run_id, "
                           "row_number FROM loads WHERE run_id = ? AND row_number = ?");
            mark.BindText(1, runId);
            mark.BindInt(2, rowNumber);
            if (mark.Step() != SQLITE_DONE) {
                return false;
            }
            Statement known(m->db, "SELECT 1 FROM loads WHERE run_id = ? AND row_number = ?");
            known.BindText(1, runId);
            known.BindInt(2, rowNumber);
            if (known.Step() != SQLITE_ROW) {
                why = "the record file " + m->path + " holds no row " + std::to_string(rowNumber) +
                      " of run " + runId;
                return false;
            }
            return true;
        },
        why);
}

std::vector<RecordRow> LocalStore::History(const HistoryFilter& filter) {
    std::vector<RecordRow> rows;
    if (!m) {
        return rows;
    }
    std::vector<std::string> values;
    const std::string select = "SELECT " + ColumnList() + " FROM loads" + WhereOf(filter, values);
    std::string sql;
    if (filter.limit == 0) {
        sql = select + " ORDER BY started_at, run_id, row_number";
    } else {
        // The newest rows the filter takes, shown oldest first.
        sql = "SELECT * FROM (" + select +
              " ORDER BY started_at DESC, run_id DESC, row_number DESC LIMIT " +
              std::to_string(filter.limit) + ") ORDER BY started_at, run_id, row_number";
    }
    Statement st(m->db, sql);
    for (std::size_t i = 0; i < values.size(); ++i) {
        st.BindText(static_cast<int>(i) + 1, values[i]);
    }
    while (st.Step() == SQLITE_ROW) {
        rows.push_back(ReadRow(st, 0));
    }
    return rows;
}

HistoryStats LocalStore::Stats(const HistoryFilter& filter) {
    HistoryStats stats;
    if (!m) {
        return stats;
    }
    std::vector<std::string> values;
    const std::string from = " FROM loads" + WhereOf(filter, values);
    // One read transaction: every count of the same moment.
    Exec(m->db, "BEGIN");
    const auto total = Counts(m->db, "SELECT '', count(*)" + from, values);
    stats.rows = total.empty() ? 0 : total.front().rows;
    stats.perOutcome = Counts(
        m->db,
        "SELECT outcome, count(*)" + from + " GROUP BY outcome ORDER BY count(*) DESC, outcome",
        values);
    stats.perPort =
        Counts(m->db, "SELECT coalesce(port, ''), count(*)" + from + " GROUP BY port ORDER BY port",
               values);
    stats.perDay = Counts(
        m->db,
        "SELECT substr(started_at, 1, 10) AS day, count(*)" + from + " GROUP BY day ORDER BY day",
        values);
    Exec(m->db, "COMMIT");
    return stats;
}

}  // namespace tolvane::record
