// The station's SQLite record file: its schema and steps, rows under way, sent and set aside.
#include "record/LocalStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "platform/FileSystem.h"
#include "platform/ThisMachine.h"
#include "record/StoredText.h"

namespace tolvane::record {

namespace {

// PRAGMA application_id of a record file of ours ("TOLV"): what tells it
// from any other SQLite file.
constexpr int kApplicationId = 0x544F4C56;
// How long a write waits for another process's transaction to end.
constexpr int kBusyTimeoutMs = 5000;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// ---------------------------------------------------------------------------
// The schema, as each version's step made it. A step is never rewritten from
// today's columns: a file of version N is upgraded by exactly the SQL that
// made version N + 1 of every other file.

// Version 1: `loads` with every column but ended_at NOT NULL, its indexes
// (--history by time, by port, by file: each filter with a time range reads
// only the rows it shows), and the rows already in a line's database (beside
// `loads`, so that `loads` has the same columns here as there).
constexpr const char* kVersion1Sql = R"sql(CREATE TABLE loads (
    run_id TEXT NOT NULL,
    row_number INTEGER NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT NOT NULL,
    station TEXT,
    operator TEXT,
    program_version TEXT,
    port TEXT,
    device TEXT,
    adapter TEXT,
    adapter_serial TEXT,
    unit_model TEXT,
    unit_identity INTEGER,
    unit_firmware INTEGER,
    unit_version INTEGER,
    unit_version_text TEXT,
    file_name TEXT,
    file_kind TEXT,
    file_sha256 TEXT,
    file_version INTEGER,
    outcome TEXT NOT NULL,
    exit_status INTEGER NOT NULL,
    reason TEXT,
    failed_block INTEGER,
    blocks_written INTEGER,
    blocks_skipped INTEGER,
    seconds REAL,
    tries INTEGER NOT NULL,
    UNIQUE (run_id, row_number)
);
CREATE INDEX IF NOT EXISTS loads_started_at ON loads (started_at);
CREATE INDEX IF NOT EXISTS loads_port ON loads (port, started_at);
CREATE INDEX IF NOT EXISTS loads_file_sha256 ON loads (file_sha256, started_at);
CREATE TABLE IF NOT EXISTS line_sent ( run_id TEXT NOT NULL, row_number INTEGER NOT NULL, PRIMARY KEY (run_id, row_number)) WITHOUT ROWID;)sql";

// The columns of version 1, and which may not be NULL: what a file of ours
// from before the schema had a version (0) is made up to.
struct OldColumn {
    const char* name;
    bool required;
};
constexpr OldColumn kVersion1Columns[] = {
    {"run_id", true},           {"row_number", true},
    {"started_at", true},       {"ended_at", true},
    {"station", false},         {"operator", false},
    {"program_version", false}, {"port", false},
    {"device", false},          {"adapter", false},
    {"adapter_serial", false},  {"unit_model", false},
    {"unit_identity", false},   {"unit_firmware", false},
    {"unit_version", false},    {"unit_version_text", false},
    {"file_name", false},       {"file_kind", false},
    {"file_sha256", false},     {"file_version", false},
    {"outcome", true},          {"exit_status", true},
    {"reason", false},          {"failed_block", false},
    {"blocks_written", false},  {"blocks_skipped", false},
    {"seconds", false},         {"tries", true},
};

// Version 2: ended_at may be NULL (a row under way, or interrupted): `loads`
// made anew, every row and its rowid (the order rows came in) copied; the
// rows a line's database refused, set aside with its reason; which process
// of which host runs each run, to tell a row under way from one whose
// process is gone.
constexpr const char* kVersion2Sql = R"sql(CREATE TABLE loads_2 (
    run_id TEXT NOT NULL,
    row_number INTEGER NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    station TEXT,
    operator TEXT,
    program_version TEXT,
    port TEXT,
    device TEXT,
    adapter TEXT,
    adapter_serial TEXT,
    unit_model TEXT,
    unit_identity INTEGER,
    unit_firmware INTEGER,
    unit_version INTEGER,
    unit_version_text TEXT,
    file_name TEXT,
    file_kind TEXT,
    file_sha256 TEXT,
    file_version INTEGER,
    outcome TEXT NOT NULL,
    exit_status INTEGER NOT NULL,
    reason TEXT,
    failed_block INTEGER,
    blocks_written INTEGER,
    blocks_skipped INTEGER,
    seconds REAL,
    tries INTEGER NOT NULL,
    UNIQUE (run_id, row_number)
);
INSERT INTO loads_2 (rowid, run_id, row_number, started_at, ended_at, station, operator,
    program_version, port, device, adapter, adapter_serial, unit_model, unit_identity,
    unit_firmware, unit_version, unit_version_text, file_name, file_kind, file_sha256,
    file_version, outcome, exit_status, reason, failed_block, blocks_written, blocks_skipped,
    seconds, tries)
SELECT rowid, run_id, row_number, started_at, ended_at, station, operator,
    program_version, port, device, adapter, adapter_serial, unit_model, unit_identity,
    unit_firmware, unit_version, unit_version_text, file_name, file_kind, file_sha256,
    file_version, outcome, exit_status, reason, failed_block, blocks_written, blocks_skipped,
    seconds, tries
FROM loads ORDER BY rowid;
DROP TABLE loads;
ALTER TABLE loads_2 RENAME TO loads;
CREATE INDEX loads_started_at ON loads (started_at);
CREATE INDEX loads_port ON loads (port, started_at);
CREATE INDEX loads_file_sha256 ON loads (file_sha256, started_at);
CREATE INDEX loads_under_way ON loads (outcome) WHERE outcome = 'under_way';
CREATE TABLE line_set_aside (
    run_id TEXT NOT NULL,
    row_number INTEGER NOT NULL,
    reason TEXT NOT NULL,
    at TEXT NOT NULL,
    PRIMARY KEY (run_id, row_number)
) WITHOUT ROWID;
CREATE TABLE runs (
    run_id TEXT PRIMARY KEY,
    host TEXT,
    pid INTEGER,
    process_mark TEXT
);)sql";

// Version 3: each station's rows by time, for its last row; and the rows by
// time with what the counts of a period need (station, port, outcome, file),
// so that they are counted from the index alone.
constexpr const char* kVersion3Sql =
    R"sql(CREATE INDEX loads_station ON loads (station, started_at);
CREATE INDEX loads_period ON loads (started_at, station, port, outcome, file_sha256);)sql";

// Each version's step, applied in order in one transaction.
struct SchemaStep {
    int to;
    const char* sql;
};
constexpr SchemaStep kSchemaSteps[] = {
    {1, kVersion1Sql},
    {2, kVersion2Sql},
    {3, kVersion3Sql},
};
static_assert(std::size(kSchemaSteps) == kSchemaVersion, "one step to each version");

// ---------------------------------------------------------------------------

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

// A path the system's file functions cannot be given (SystemTakesPath: on
// Windows, text that is not UTF-8) is left to SQLite alone, whose words are
// then all the reason there is: it is not probed, looked for or watched.
std::filesystem::path FsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string NotOurs(const std::string& path) {
    return "not a record file of tolvane: " + path;
}

std::string NewerVersion(const std::string& path, int version) {
    return "the record file " + path + " has schema version " + std::to_string(version) +
           "; this program knows " + std::to_string(kSchemaVersion) + " and leaves it as it is";
}

std::string Damaged(const std::string& path, const std::string& words) {
    return "the record file " + path + " is damaged: " + words;
}

std::string Replaced(const std::string& path) {
    return "the record file " + path + " was removed or replaced since it was opened";
}

// Whether the file can be written, creating it (empty, readable by its owner
// and group only) when it is missing; false with the system's reason.
// SQLite itself would only say that it is "unable to open database file".
bool ProbeWritable(const std::string& path, std::string& why) {
    if (!SystemTakesPath(path)) {
        return true;
    }
    std::error_code ec;
    const bool existed = std::filesystem::exists(FsPath(path), ec);
    // SQLite makes the write-ahead log and its index with the file's mode.
    int err = 0;
    if (OpenOrCreateForWriting(path, err)) {
        return true;
    }
    why = std::string(existed ? "cannot write " : "cannot create ") + path + ": " +
          (err != 0 ? ErrnoText(err) : std::string("the system refused"));
    return false;
}

// A statement prepared once and kept for the life of the file's connection
// (LocalStore::Impl::Kept), and whether a Statement is using it now.
struct KeptStatement {
    sqlite3_stmt* st = nullptr;
    bool inUse = false;
};

class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) : m_db(db) { PrepareOwn(sql.data(), sql.size()); }
    // A kept statement, used in place and then reset with its values
    // cleared; never finalized here. One in use further up is not shared: a
    // statement of the same text is prepared for this use alone.
    Statement(sqlite3* db, KeptStatement* kept) : m_db(db) {
        if (kept == nullptr) {
            return;  // it could not be prepared: fails as a fresh one would
        }
        if (kept->inUse) {
            const char* sql = sqlite3_sql(kept->st);
            PrepareOwn(sql, std::strlen(sql));
            return;
        }
        m_kept = kept;
        m_kept->inUse = true;
        m_st = kept->st;
    }
    ~Statement() {
        if (m_kept == nullptr) {
            sqlite3_finalize(m_st);
            return;
        }
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
        m_kept->inUse = false;
    }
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
    void PrepareOwn(const char* sql, std::size_t size) {
        if (sqlite3_prepare_v2(m_db, sql, static_cast<int>(size), &m_st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_st);
            m_st = nullptr;
        }
    }

    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
    KeptStatement* m_kept = nullptr;
};

bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The column list of `loads`: "run_id, row_number, ...", each name prefixed.
std::string ColumnList(const char* prefix = "") {
    std::string text;
    for (const Column& c : kColumns) {
        text += text.empty() ? "" : ", ";
        text += prefix;
        text += c.name;
    }
    return text;
}

// Binds the fields of `row` to parameters first, first + 1, ... in column
// order: each text as stored (valid UTF-8 by the one reversible rule).
void BindRow(Statement& st, int first, const RecordRow& row) {
    int index = first;
    for (const Column& c : kColumns) {
        std::visit(Overloaded{
                       [&](std::string RecordRow::*f) { st.BindText(index, StoredText(row.*f)); },
                       [&](std::optional<std::string> RecordRow::*f) {
                           if ((row.*f).has_value()) {
                               st.BindText(index, StoredText(*(row.*f)));
                           }
                       },
                       [&](std::int64_t RecordRow::*f) { st.BindInt(index, row.*f); },
                       [&](std::optional<std::int64_t> RecordRow::*f) {
                           if ((row.*f).has_value()) {
                               st.BindInt(index, *(row.*f));
                           }
                       },
                       [&](int RecordRow::*f) { st.BindInt(index, row.*f); },
                       [&](std::optional<double> RecordRow::*f) {
                           if ((row.*f).has_value()) {
                               sqlite3_bind_double(st.get(), index, *(row.*f));
                           }
                       },
                   },
                   c.field);
        ++index;  // a parameter left unbound is NULL
    }
}

// Reads the columns first, first + 1, ... (in column order) into a row;
// texts as stored.
RecordRow ReadRow(const Statement& st, int first) {
    RecordRow row;
    int column = first;
    for (const Column& c : kColumns) {
        const bool null = st.IsNull(column);
        std::visit(Overloaded{
                       [&](std::string RecordRow::*f) { row.*f = st.Text(column); },
                       [&](std::optional<std::string> RecordRow::*f) {
                           if (!null) {
                               row.*f = st.Text(column);
                           }
                       },
                       [&](std::int64_t RecordRow::*f) { row.*f = st.Int(column); },
                       [&](std::optional<std::int64_t> RecordRow::*f) {
                           if (!null) {
                               row.*f = st.Int(column);
                           }
                       },
                       [&](int RecordRow::*f) { row.*f = static_cast<int>(st.Int(column)); },
                       [&](std::optional<double> RecordRow::*f) {
                           if (!null) {
                               row.*f = sqlite3_column_double(st.get(), column);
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

// SQLite's check of every page of the file (not of every index entry):
// empty when the file is whole, else SQLite's words.
std::string QuickCheck(sqlite3* db) {
    Statement st(db, "PRAGMA quick_check(1)");
    const int rc = st.Step();
    if (rc != SQLITE_ROW) {
        return SqliteText(db);
    }
    const std::string words = st.Text(0);
    return words == "ok" ? std::string() : words;
}

bool IsDamage(int rc) {
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

// The write-ahead log and its index live beside the file: a folder that
// does not take them leaves the file readable but not shared for writing.
std::string NoRoomBeside(const std::string& path, sqlite3* db) {
    return "cannot write beside " + path + ": its folder must let " + path + "-wal and " + path +
           "-shm be made (" + SqliteText(db) + ")";
}

// A file of ours from before the schema had a version (0) whose `loads`
// lacks columns: made up to version 1, its rows and their rowids (the order
// they came in) kept. A column that may be NULL is NULL in the old rows;
// one that may not cannot be made up, and the file is refused.
bool UpgradeUnversioned(sqlite3* db, const std::vector<std::string>& present,
                        std::string& problem) {
    std::string kept;
    for (const OldColumn& c : kVersion1Columns) {
        const bool there = std::find(present.begin(), present.end(), c.name) != present.end();
        if (there) {
            kept += std::string(", ") + c.name;
        } else if (c.required) {
            problem = std::string("its table loads lacks the column ") + c.name;
            return false;
        }
    }
    for (const std::string& name : present) {
        const bool known = std::any_of(std::begin(kVersion1Columns), std::end(kVersion1Columns),
                                       [&](const OldColumn& c) { return name == c.name; });
        if (!known) {
            problem = "its table loads has a column this program does not know: " + name;
            return false;
        }
    }
    if (!Exec(db, "ALTER TABLE loads RENAME TO loads_0")) {
        return false;
    }
    // Its indexes go with it, but their names would keep version 1's from
    // being made.
    std::vector<std::string> indexes;
    {
        Statement st(db,
                     "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = "
                     "'loads_0' AND sql IS NOT NULL");
        while (st.Step() == SQLITE_ROW) {
            indexes.push_back(st.Text(0));
        }
    }
    for (const std::string& name : indexes) {
        if (!Exec(db, "DROP INDEX \"" + name + "\"")) {
            return false;
        }
    }
    return Exec(db, kVersion1Sql) &&
           Exec(db, "INSERT INTO loads (rowid" + kept + ") SELECT rowid" + kept +
                        " FROM loads_0 ORDER BY rowid") &&
           Exec(db, "DROP TABLE loads_0");
}

// Now in UTC as stored: "2026-12-13T09:41:07.250Z".
std::string NowIso() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(now);
    const auto day = std::chrono::floor<std::chrono::days>(ms);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{ms - day};
    char text[80];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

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

// A row's outcome as --history shows it: "under_way" of a run of this host
// whose process is gone is "interrupted". The function is asked only of
// rows under way.
constexpr const char* kShownOutcome =
    "CASE WHEN l.outcome = 'under_way' AND EXISTS (SELECT 1 FROM runs AS r WHERE r.run_id = "
    "l.run_id AND tolvane_run_gone(r.host, r.pid, r.process_mark)) THEN 'interrupted' ELSE "
    "l.outcome END";

// The columns of a row as --history gives them.
std::string ShownColumns() {
    std::string text;
    for (const Column& c : kColumns) {
        text += text.empty() ? "" : ", ";
        text += std::string_view(c.name) == "outcome" ? std::string(kShownOutcome) + " AS outcome"
                                                      : std::string("l.") + c.name;
    }
    return text;
}

// The WHERE clause of a filter, with its values in order.
std::string WhereOf(const HistoryFilter& filter, std::vector<std::string>& values) {
    std::string where;
    auto add = [&](const std::string& condition) {
        where += where.empty() ? " WHERE " : " AND ";
        where += condition;
    };
    if (filter.since) {
        add("l.started_at >= ?");
        values.push_back(AsStoredTime(*filter.since));
    }
    if (filter.until) {
        add("l.started_at < ?");
        values.push_back(AsStoredTime(*filter.until));
    }
    if (filter.port) {
        add("l.port = ?");
        values.push_back(*filter.port);
    }
    if (filter.outcome) {
        add(std::string("(") + kShownOutcome + ") = ?");
        values.push_back(*filter.outcome);
    }
    if (filter.sha256 && !filter.sha256->empty()) {
        std::string sha = *filter.sha256;
        std::transform(sha.begin(), sha.end(), sha.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        // Every text that begins with the digits, and no other, lies between
        // them and the same digits with the last one raised by one: a range
        // the index on file_sha256 serves.
        std::string above = sha;
        above.back() = static_cast<char>(above.back() + 1);
        add("l.file_sha256 >= ? AND l.file_sha256 < ?");
        values.push_back(sha);
        values.push_back(above);
    }
    return where;
}

}  // namespace

namespace {

// Whether the process of each run of this host (by pid and mark) is gone,
// asked of the system once per reading.
struct Liveness {
    std::string host = HostName();
    std::map<std::pair<std::int64_t, std::string>, bool> gone;
};

// tolvane_run_gone(host, pid, mark): whether a run's process is of this
// host and gone.
void RunGone(sqlite3_context* context, int, sqlite3_value** args) {
    auto* liveness = static_cast<Liveness*>(sqlite3_user_data(context));
    const auto* host = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (host == nullptr || liveness->host.empty() || liveness->host != host) {
        sqlite3_result_int(context, 0);  // another machine's process is not this one's to judge
        return;
    }
    const std::int64_t pid = sqlite3_value_int64(args[1]);
    const auto* mark = reinterpret_cast<const char*>(sqlite3_value_text(args[2]));
    const auto key = std::make_pair(pid, std::string(mark != nullptr ? mark : ""));
    auto at = liveness->gone.find(key);
    if (at == liveness->gone.end()) {
        at = liveness->gone.emplace(key, !ProcessAlive(pid, key.second)).first;
    }
    sqlite3_result_int(context, at->second ? 1 : 0);
}

// What Open and OpenForReading do once SQLite has the file.
void Prepare(sqlite3* db, Liveness* liveness) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_create_function_v2(db, "tolvane_run_gone", 3, SQLITE_UTF8, liveness, RunGone, nullptr,
                               nullptr, nullptr);
}

}  // namespace

struct LocalStore::Impl {
    sqlite3* db = nullptr;
    std::string path;
    FileIdentity identity;
    bool checkIdentity = false;
    Liveness liveness;
    // Every row up to this rowid is sent, set aside or was not there to be
    // read: Unsent need not read them again. Rows are never deleted and a
    // new row's rowid is above every other; the mark stops before the first
    // row under way (complete later, and then to be sent), and
    // `asideBelowMark` tells when set-aside rows below it were queued again,
    // by any process.
    std::int64_t sentThrough = 0;
    std::int64_t asideBelowMark = 0;

    // The statements that run for every row and every sending, by their
    // text: prepared once for the file's life rather than for each use.
    std::unordered_map<std::string, KeptStatement> kept;

    ~Impl() { Close(); }
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Close() {
        for (auto& [sql, k] : kept) {
            sqlite3_finalize(k.st);
        }
        kept.clear();
        sqlite3_close_v2(db);
        db = nullptr;
    }

    // The kept statement of `sql`, prepared at its first use; null when it
    // cannot be prepared (tried again at the next use).
    KeptStatement* Kept(const std::string& sql) {
        if (const auto it = kept.find(sql); it != kept.end()) {
            return &it->second;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return nullptr;
        }
        return &kept.emplace(sql, KeptStatement{st, false}).first->second;
    }

    // Runs a kept statement without values or rows (BEGIN, COMMIT).
    bool Run(const char* sql) {
        Statement st(db, Kept(sql));
        return st.Step() == SQLITE_DONE;
    }

    std::string WriteFailure() const { return "cannot write " + path + ": " + SqliteText(db); }
    std::string ReadFailure(int rc) const {
        return IsDamage(rc) ? Damaged(path, SqliteText(db))
                            : "cannot read " + path + ": " + SqliteText(db);
    }

    // Whether the path still names the file that was opened.
    bool StillThere(std::string& why) const {
        FileIdentity now;
        if (checkIdentity && (!IdentityOf(path, now) || !(now == identity))) {
            why = Replaced(path);
            return false;
        }
        return true;
    }

    // Runs `work` in a write transaction of its own (waiting for other
    // writers up to the busy timeout); committed when it returns true.
    // Nothing is written to a path that no longer names the opened file.
    template <class Work>
    bool Write(Work work, std::string& why) {
        if (!StillThere(why)) {
            return false;
        }
        if (!Run("BEGIN IMMEDIATE")) {
            why = WriteFailure();
            return false;
        }
        if (!work() || !Run("COMMIT")) {
            if (why.empty()) {
                why = WriteFailure();
            }
            Exec(db, "ROLLBACK");
            return false;
        }
        return true;
    }

    // Reads in one read transaction (every answer of the same moment);
    // false with `why` on any error.
    template <class Work>
    bool Read(Work work, std::string& why) {
        if (!Run("BEGIN")) {
            why = ReadFailure(sqlite3_extended_errcode(db));
            return false;
        }
        const bool ok = work();
        Run("COMMIT");
        return ok;
    }

    // Steps through the rows of `st`, `each` for every one (false: stop);
    // false with `why` on an error.
    template <class Each>
    bool Rows(Statement& st, Each each, std::string& why) {
        for (;;) {
            const int rc = st.Step();
            if (rc == SQLITE_DONE) {
                return true;
            }
            if (rc != SQLITE_ROW) {
                why = ReadFailure(rc);
                return false;
            }
            if (!each()) {
                return true;
            }
        }
    }

    // The first column of the one row of `sql`, bound with `values`; -1 with `why`.
    std::int64_t Count(const std::string& sql, const std::vector<std::int64_t>& values,
                       std::string& why) {
        Statement st(db, Kept(sql));
        for (std::size_t i = 0; i < values.size(); ++i) {
            st.BindInt(static_cast<int>(i) + 1, values[i]);
        }
        const int rc = st.Step();
        if (rc != SQLITE_ROW) {
            why = ReadFailure(rc);
            return -1;
        }
        return st.Int(0);
    }

    // The set-aside rows (few) are counted through the key of `loads`, never
    // by going through `loads` (many).
    //
    // Where Unsent starts: the mark, unless set-aside rows below it were
    // queued again since it was set (then from the start, once).
    std::int64_t UnsentFrom(std::string& why) {
        const std::int64_t aside = Count(
            "SELECT count(*) FROM line_set_aside AS s CROSS JOIN loads AS l ON l.run_id = "
            "s.run_id AND l.row_number = s.row_number WHERE l.rowid <= ?",
            {sentThrough}, why);
        if (aside < 0) {
            return -1;
        }
        if (aside != asideBelowMark) {
            sentThrough = 0;
            asideBelowMark = 0;
        }
        return sentThrough;
    }

    // Moves the mark up to `through`, but never past a row under way.
    bool RaiseMark(std::int64_t through, std::string& why) {
        const std::int64_t underWay = Count(
            "SELECT coalesce(min(rowid), 0) FROM loads WHERE outcome = 'under_way' AND "
            "rowid > ?",
            {sentThrough}, why);
        if (underWay < 0) {
            return false;
        }
        if (underWay != 0) {
            through = std::min(through, underWay - 1);
        }
        if (through <= sentThrough) {
            return true;
        }
        const std::int64_t aside = Count(
            "SELECT count(*) FROM line_set_aside AS s CROSS JOIN loads AS l ON l.run_id = "
            "s.run_id AND l.row_number = s.row_number WHERE l.rowid <= ?",
            {through}, why);
        if (aside < 0) {
            return false;
        }
        sentThrough = through;
        asideBelowMark = aside;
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
    impl->checkIdentity = SystemTakesPath(path) && IdentityOf(path, impl->identity);
    Prepare(impl->db, &impl->liveness);
    sqlite3* const db = impl->db;

    // Nothing is written before the file is known to be ours, not newer and
    // whole.
    FileSchema schema;
    int rc = ReadSchema(db, schema);
    if ((rc & 0xff) == SQLITE_NOTADB) {
        why = NotOurs(path);
        return false;
    }
    if ((rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN) {
        why = NoRoomBeside(path, db);
        return false;
    }
    if (rc != SQLITE_OK) {
        why = impl->ReadFailure(rc);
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
    if (const std::string damage = QuickCheck(db); !damage.empty()) {
        why = Damaged(path, damage);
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
                int version = schema.version;
                if (version == 0) {
                    std::vector<std::string> present;
                    Statement info(db, "PRAGMA table_info(loads)");
                    while (info.Step() == SQLITE_ROW) {
                        present.push_back(info.Text(1));
                    }
                    if (!present.empty()) {
                        if (!UpgradeUnversioned(db, present, problem)) {
                            if (!problem.empty()) {
                                why = "the record file " + path +
                                      " has schema version 0 and cannot be upgraded: " + problem;
                            }
                            return false;
                        }
                        version = 1;
                    }
                }
                for (const SchemaStep& step : kSchemaSteps) {
                    if (step.to > version && !Exec(db, step.sql)) {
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

namespace {

// `path` as an SQLite URI: every byte that may not stand for itself in one
// escaped as %XX.
std::string FileUri(const std::string& path) {
    std::string uri = "file:";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : FileUriPath(path)) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) != 0 || std::strchr("-._~/:", ch) != nullptr) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    return uri;
}

}  // namespace

bool LocalStore::OpenForReading(const std::string& path, std::string& why) {
    m.reset();
    why.clear();
    std::error_code ec;
    if (SystemTakesPath(path) && !std::filesystem::exists(FsPath(path), ec)) {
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
    Prepare(impl->db, &impl->liveness);
    FileSchema schema;
    int rc = ReadSchema(impl->db, schema);
    if ((rc & 0xff) == SQLITE_CANTOPEN || (rc & 0xff) == SQLITE_READONLY) {
        // A file in write-ahead mode is read with the log's index beside it
        // (PATH-shm), which a user who may not write the folder or the index
        // cannot make or share. With no log, or an empty one (a station
        // that has stopped), the file alone is the whole record: read it as
        // a file that nothing changes.
        const std::string wal = path + "-wal";
        std::error_code walError;
        const bool walExists =
            SystemTakesPath(path) && std::filesystem::exists(FsPath(wal), walError);
        const auto walSize = walExists ? std::filesystem::file_size(FsPath(wal), walError) : 0;
        if (walError || walSize > 0 || !SystemTakesPath(path)) {
            why = "cannot read " + path + ": its write-ahead log " + wal +
                  " holds rows that this user cannot read (" + SqliteText(impl->db) + ")";
            return false;
        }
        impl->Close();
        if (sqlite3_open_v2((FileUri(path) + "?immutable=1").c_str(), &impl->db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
            why = "cannot open " + path + ": " + SqliteText(impl->db);
            return false;
        }
        Prepare(impl->db, &impl->liveness);
        rc = ReadSchema(impl->db, schema);
    }
    if ((rc & 0xff) == SQLITE_NOTADB || (rc == SQLITE_OK && (!schema.ours || schema.empty))) {
        why = NotOurs(path);
        return false;
    }
    if (rc != SQLITE_OK) {
        why = impl->ReadFailure(rc);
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
    // No check of the whole file here: it takes over a second at a million
    // rows, on every --history. Every page a reading touches is checked as
    // it is read, and a damaged one fails the reading as a whole.
    m = std::move(impl);
    return true;
}

namespace {

constexpr const char* kNoFile = "no record file is open";

std::string Params(std::size_t n) {
    std::string params;
    for (std::size_t i = 0; i < n; ++i) {
        params += i == 0 ? "?" : ", ?";
    }
    return params;
}

std::string NoSuchRow(const std::string& path, const RecordRow& row, const char* what = "") {
    return "the record file " + path + " holds no row " + std::to_string(row.rowNumber) +
           " of run " + row.runId + what;
}

}  // namespace

bool LocalStore::Append(const RecordRow& row, std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    return m->Write(
        [&] {
            static const std::string sql = "INSERT INTO loads (" + ColumnList() + ") VALUES (" +
                                           Params(std::size(kColumns)) + ")";
            Statement insert(m->db, m->Kept(sql));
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

bool LocalStore::Begin(const RecordRow& row, std::string& why) {
    RecordRow underWay = row;
    underWay.outcome = kOutcomeUnderWay;
    underWay.endedAt.reset();
    return Append(underWay, why);
}

bool LocalStore::Complete(const RecordRow& row, std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    static const std::string sql = [] {
        std::string set;
        for (const Column& c : kColumns) {
            set += std::string(set.empty() ? "" : ", ") + c.name + " = ?";
        }
        return "UPDATE loads SET " + set +
               " WHERE run_id = ? AND row_number = ? AND outcome = 'under_way'";
    }();
    constexpr int kKey = static_cast<int>(std::size(kColumns)) + 1;
    return m->Write(
        [&] {
            // Only a row still under way: a complete row is never written over.
            Statement update(m->db, m->Kept(sql));
            BindRow(update, 1, row);
            update.BindText(kKey, StoredText(row.runId));
            update.BindInt(kKey + 1, row.rowNumber);
            if (update.Step() != SQLITE_DONE) {
                return false;
            }
            if (sqlite3_changes(m->db) != 1) {
                why = NoSuchRow(m->path, row, " under way");
                return false;
            }
            return true;
        },
        why);
}

bool LocalStore::NoteReached(const std::string& runId, const std::vector<Reached>& rows,
                             std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    if (rows.empty()) {
        return true;
    }
    // A note never waits for another writer: a load is sending meanwhile.
    sqlite3_busy_timeout(m->db, 0);
    const bool ok = m->Write(
        [&] {
            Statement note(m->db, m->Kept("UPDATE loads SET failed_block = ?, blocks_written = ?, "
                                          "blocks_skipped = ? WHERE run_id = ? AND row_number = "
                                          "? AND outcome = 'under_way'"));
            for (const Reached& r : rows) {
                sqlite3_reset(note.get());
                note.BindInt(1, r.block);
                note.BindInt(2, r.written);
                note.BindInt(3, r.skipped);
                note.BindText(4, StoredText(runId));
                note.BindInt(5, r.rowNumber);
                if (note.Step() != SQLITE_DONE) {
                    return false;
                }
            }
            return true;
        },
        why);
    sqlite3_busy_timeout(m->db, kBusyTimeoutMs);
    return ok;
}

bool LocalStore::ClaimRun(const std::string& runId, std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    return m->Write(
        [&] {
            Statement claim(m->db,
                            "INSERT OR REPLACE INTO runs (run_id, host, pid, process_mark) "
                            "VALUES (?, ?, ?, ?)");
            claim.BindText(1, StoredText(runId));
            claim.BindText(2, m->liveness.host);
            claim.BindInt(3, ProcessId());
            claim.BindText(4, ProcessMark());
            return claim.Step() == SQLITE_DONE;
        },
        why);
}

std::int64_t LocalStore::CloseInterrupted(std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return -1;
    }
    std::int64_t closed = 0;
    m->liveness.gone.clear();
    const bool ok = m->Write(
        [&] {
            Statement st(m->db,
                         "UPDATE loads SET outcome = 'interrupted' WHERE outcome = 'under_way' "
                         "AND run_id IN (SELECT run_id FROM runs AS r WHERE "
                         "tolvane_run_gone(r.host, r.pid, r.process_mark))");
            if (st.Step() != SQLITE_DONE) {
                return false;
            }
            closed = sqlite3_changes(m->db);
            return true;
        },
        why);
    return ok ? closed : -1;
}

bool LocalStore::Unsent(std::size_t limit, std::vector<RecordRow>& rows, std::string& why) {
    rows.clear();
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    if (limit == 0) {
        return true;
    }
    // One read transaction: the rows and the mark of the same moment.
    return m->Read(
        [&] {
            const std::int64_t from = m->UnsentFrom(why);
            if (from < 0) {
                return false;
            }
            static const std::string sql =
                "SELECT l.rowid, " + ColumnList("l.") +
                " FROM loads AS l WHERE l.rowid > ? AND l.outcome != 'under_way' AND NOT EXISTS "
                "(SELECT 1 FROM line_sent AS s WHERE s.run_id = l.run_id AND s.row_number = "
                "l.row_number) AND NOT EXISTS (SELECT 1 FROM line_set_aside AS a WHERE a.run_id "
                "= l.run_id AND a.row_number = l.row_number) ORDER BY l.rowid LIMIT ?";
            Statement st(m->db, m->Kept(sql));
            st.BindInt(1, from);
            st.BindInt(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
            std::int64_t firstRowid = 0;
            const bool read = m->Rows(
                st,
                [&] {
                    if (rows.empty()) {
                        firstRowid = st.Int(0);
                    }
                    rows.push_back(ReadRow(st, 1));
                    return true;
                },
                why);
            if (!read) {
                rows.clear();
                return false;
            }
            std::int64_t through = firstRowid - 1;
            if (rows.empty()) {
                through = m->Count("SELECT coalesce(max(rowid), 0) FROM loads", {}, why);
                if (through < 0) {
                    return false;
                }
            }
            if (!m->RaiseMark(through, why)) {
                rows.clear();
                return false;
            }
            return true;
        },
        why);
}

std::int64_t LocalStore::CountUnsent(std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return -1;
    }
    std::int64_t count = -1;
    m->Read(
        [&] {
            const std::int64_t from = m->UnsentFrom(why);
            if (from < 0) {
                return false;
            }
            count = m->Count(
                "SELECT count(*) FROM loads AS l WHERE l.rowid > ? AND l.outcome != 'under_way' "
                "AND NOT EXISTS (SELECT 1 FROM line_sent AS s WHERE s.run_id = l.run_id AND "
                "s.row_number = l.row_number) AND NOT EXISTS (SELECT 1 FROM line_set_aside AS a "
                "WHERE a.run_id = l.run_id AND a.row_number = l.row_number)",
                {from}, why);
            return count >= 0;
        },
        why);
    return count;
}

bool LocalStore::MarkSent(const std::vector<RecordRow>& rows, std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    if (rows.empty()) {
        return true;
    }
    // The rows come from Unsent: their texts are already as stored.
    return m->Write(
        [&] {
            Statement mark(m->db, m->Kept("INSERT OR IGNORE INTO line_sent (run_id, row_number) "
                                          "SELECT run_id, row_number FROM loads WHERE run_id = "
                                          "? AND row_number = ?"));
            Statement known(m->db,
                            m->Kept("SELECT 1 FROM loads WHERE run_id = ? AND row_number = ?"));
            for (const RecordRow& row : rows) {
                sqlite3_reset(mark.get());
                sqlite3_reset(known.get());
                mark.BindText(1, row.runId);
                mark.BindInt(2, row.rowNumber);
                if (mark.Step() != SQLITE_DONE) {
                    return false;
                }
                known.BindText(1, row.runId);
                known.BindInt(2, row.rowNumber);
                const int rc = known.Step();
                if (rc == SQLITE_DONE) {
                    why = NoSuchRow(m->path, row);
                    return false;
                }
                if (rc != SQLITE_ROW) {
                    return false;
                }
            }
            return true;
        },
        why);
}

bool LocalStore::SetAside(const RecordRow& row, const std::string& reason, std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    return m->Write(
        [&] {
            Statement aside(m->db,
                            "INSERT OR REPLACE INTO line_set_aside (run_id, row_number, reason, "
                            "at) SELECT run_id, row_number, ?, ? FROM loads WHERE run_id = ? AND "
                            "row_number = ?");
            aside.BindText(1, StoredText(reason));
            aside.BindText(2, NowIso());
            aside.BindText(3, row.runId);
            aside.BindInt(4, row.rowNumber);
            if (aside.Step() != SQLITE_DONE) {
                return false;
            }
            if (sqlite3_changes(m->db) == 0) {
                why = NoSuchRow(m->path, row);
                return false;
            }
            return true;
        },
        why);
}

std::int64_t LocalStore::CountSetAside(std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return -1;
    }
    return m->Count("SELECT count(*) FROM line_set_aside", {}, why);
}

bool LocalStore::ForEachSetAside(const std::function<bool(const SetAsideRow&)>& each,
                                 std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    return m->Read(
        [&] {
            Statement st(m->db, "SELECT a.reason, a.at, " + ColumnList("l.") +
                                    " FROM line_set_aside AS a JOIN loads AS l ON l.run_id = "
                                    "a.run_id AND l.row_number = a.row_number ORDER BY l.rowid");
            return m->Rows(
                st,
                [&] {
                    SetAsideRow row;
                    row.reason = st.Text(0);
                    row.at = st.Text(1);
                    row.row = ReadRow(st, 2);
                    return each(row);
                },
                why);
        },
        why);
}

std::int64_t LocalStore::SendAgain(std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return -1;
    }
    std::int64_t again = 0;
    const bool ok = m->Write(
        [&] {
            again = m->Count("SELECT count(*) FROM line_set_aside", {}, why);
            if (again < 0) {
                return false;
            }
            Statement clear(m->db, "DELETE FROM line_set_aside");
            return clear.Step() == SQLITE_DONE;
        },
        why);
    if (!ok) {
        return -1;
    }
    // The rows are in their places again, below the mark.
    m->sentThrough = 0;
    m->asideBelowMark = 0;
    return again;
}

namespace {

void BindValues(Statement& st, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        st.BindText(static_cast<int>(i) + 1, values[i]);
    }
}

}  // namespace

bool LocalStore::History(const HistoryFilter& filter,
                         const std::function<bool(const RecordRow&)>& each, std::string& why) {
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    m->liveness.gone.clear();
    std::vector<std::string> values;
    const std::string select =
        "SELECT " + ShownColumns() + " FROM loads AS l" + WhereOf(filter, values);
    std::string sql;
    if (filter.limit == 0) {
        sql = select + " ORDER BY l.started_at, l.run_id, l.row_number";
    } else {
        // The newest rows the filter takes, shown oldest first.
        sql = "SELECT * FROM (" + select +
              " ORDER BY l.started_at DESC, l.run_id DESC, l.row_number DESC LIMIT " +
              std::to_string(filter.limit) + ") ORDER BY started_at, run_id, row_number";
    }
    return m->Read(
        [&] {
            Statement st(m->db, sql);
            BindValues(st, values);
            return m->Rows(
                st, [&] { return each(ReadRow(st, 0)); }, why);
        },
        why);
}

bool LocalStore::Stats(const HistoryFilter& filter, HistoryStats& stats, std::string& why) {
    stats = HistoryStats{};
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    m->liveness.gone.clear();
    std::vector<std::string> values;
    const std::string from = " FROM loads AS l" + WhereOf(filter, values);
    auto counts = [&](const std::string& sql, std::vector<HistoryStats::Count>& out) {
        Statement st(m->db, sql);
        BindValues(st, values);
        return m->Rows(
            st,
            [&] {
                out.push_back({st.Text(0), st.Int(1)});
                return true;
            },
            why);
    };
    std::vector<HistoryStats::Count> total;
    // One read transaction: every count of the same moment.
    const bool ok = m->Read(
        [&] {
            return counts("SELECT '', count(*)" + from, total) &&
                   counts(std::string("SELECT ") + kShownOutcome + " AS shown, count(*)" + from +
                              " GROUP BY shown ORDER BY count(*) DESC, shown",
                          stats.perOutcome) &&
                   counts("SELECT coalesce(l.port, ''), count(*)" + from +
                              " GROUP BY l.port ORDER BY l.port",
                          stats.perPort) &&
                   counts("SELECT substr(l.started_at, 1, 10) AS day, count(*)" + from +
                              " GROUP BY day ORDER BY day",
                          stats.perDay);
        },
        why);
    if (!ok) {
        stats = HistoryStats{};
        return false;
    }
    stats.rows = total.empty() ? 0 : total.front().rows;
    return true;
}

// ---------------------------------------------------------------------------
// The line's page's views. Each counts the rows of its period from the
// index loads_period alone (INDEXED BY: a statement that cannot use it
// fails rather than read the whole file), reading a row itself only for a
// failure's reason; the stations' last rows are found by one look in the
// index on (station, started_at) per station, an image's name by one look in
// the index on (file_sha256, started_at). The outcome is the stored one: a
// row still "under_way" has not ended, whatever became of its process.

namespace {

const std::string& FailedSql() {
    static const std::string sql =
        std::string("(outcome NOT IN (") + kSucceededSql + ", 'under_way'))";
    return sql;
}

const std::string kInPeriod =
    " FROM loads INDEXED BY loads_period WHERE started_at >= ?1 AND started_at < ?2";

void BindPeriod(Statement& st, const Period& period) {
    st.BindText(1, AsStoredTime(period.since));
    st.BindText(2, AsStoredTime(period.until));
}

// The rows `sql` gives over `period`, each made into an item of `out` by
// `make`, in one read transaction; on a failure `out` is left empty and
// `why` says why.
template <class Store, class Item, class Make>
bool ReadPeriod(Store& store, const std::string& sql, const Period& period, std::vector<Item>& out,
                Make make, std::string& why) {
    const bool ok = store.Read(
        [&] {
            Statement st(store.db, sql);
            BindPeriod(st, period);
            return store.Rows(
                st,
                [&] {
                    out.push_back(make(st));
                    return true;
                },
                why);
        },
        why);
    if (!ok) {
        out.clear();
    }
    return ok;
}

}  // namespace

bool LocalStore::Stations(const Period& today, std::vector<StationSeen>& stations,
                          std::string& why) {
    stations.clear();
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    // Each station is the first one after the last: a walk through the
    // index that touches one entry per station.
    const std::string last =
        "WITH RECURSIVE s(station) AS (SELECT min(station) FROM loads UNION ALL "
        "SELECT (SELECT min(station) FROM loads WHERE station > s.station) FROM s "
        "WHERE s.station IS NOT NULL) "
        "SELECT station, (SELECT max(started_at) FROM loads WHERE station = s.station) FROM s "
        "WHERE station IS NOT NULL "
        "UNION ALL SELECT '', at FROM (SELECT max(started_at) AS at FROM loads WHERE station IS "
        "NULL) WHERE at IS NOT NULL";
    const std::string day = "SELECT coalesce(station, ''), count(*), sum(" + FailedSql() + ")" +
                            kInPeriod + " GROUP BY 1";
    std::map<std::string, StationSeen> seen;
    const bool ok = m->Read(
        [&] {
            Statement lastSt(m->db, last);
            Statement daySt(m->db, day);
            BindPeriod(daySt, today);
            return m->Rows(
                       lastSt,
                       [&] {
                           StationSeen& s = seen[lastSt.Text(0)];
                           s.station = lastSt.Text(0);
                           s.lastSeen = lastSt.Text(1);
                           return true;
                       },
                       why) &&
                   m->Rows(
                       daySt,
                       [&] {
                           StationSeen& s = seen[daySt.Text(0)];
                           s.station = daySt.Text(0);
                           s.unitsToday = daySt.Int(1);
                           s.failedToday = daySt.Int(2);
                           return true;
                       },
                       why);
        },
        why);
    if (!ok) {
        return false;
    }
    for (auto& [name, s] : seen) {
        stations.push_back(std::move(s));
    }
    SortStations(stations);
    return true;
}

bool LocalStore::PortRates(const Period& period, std::vector<PortFailures>& ports,
                           std::string& why) {
    ports.clear();
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    const std::string sql =
        "SELECT coalesce(station, ''), coalesce(port, ''), sum(outcome <> "
        "'under_way') AS ended, sum(" +
        FailedSql() + ")" + kInPeriod + " GROUP BY 1, 2 HAVING ended > 0";
    if (!ReadPeriod(
            *m, sql, period, ports,
            [](Statement& st) {
                return PortFailures{st.Text(0), st.Text(1), st.Int(2), st.Int(3)};
            },
            why)) {
        return false;
    }
    RankPorts(ports);
    return true;
}

bool LocalStore::UnitsPerHour(const Period& period, std::vector<HourUnits>& hours,
                              std::string& why) {
    hours.clear();
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    const std::string sql = "SELECT substr(started_at, 1, 13) AS hour, count(*), sum(" +
                            FailedSql() + ")" + kInPeriod + " GROUP BY hour ORDER BY hour";
    return ReadPeriod(
        *m, sql, period, hours,
        [](Statement& st) {
            return HourUnits{st.Text(0), st.Int(1), st.Int(2)};
        },
        why);
}

bool LocalStore::FailureReasons(const Period& period, std::vector<ReasonCount>& reasons,
                                std::string& why) {
    reasons.clear();
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    const std::string sql = "SELECT outcome, coalesce(reason, ''), count(*)" + kInPeriod + " AND " +
                            FailedSql() + " GROUP BY 1, 2";
    if (!ReadPeriod(
            *m, sql, period, reasons,
            [](Statement& st) {
                return ReasonCount{st.Text(0), st.Text(1), st.Int(2)};
            },
            why)) {
        return false;
    }
    SortReasons(reasons);
    return true;
}

bool LocalStore::Images(const Period& period, std::vector<ImageUnits>& images, std::string& why) {
    images.clear();
    why.clear();
    if (!m) {
        why = kNoFile;
        return false;
    }
    const std::string sql =
        "SELECT sha, (SELECT coalesce(file_name, '') FROM loads WHERE file_sha256 = sha AND "
        "started_at < ?2 ORDER BY started_at DESC LIMIT 1), units FROM (SELECT file_sha256 AS sha, "
        "count(*) AS units" +
        kInPeriod + " AND outcome = 'loaded' AND file_sha256 IS NOT NULL GROUP BY 1)";
    if (!ReadPeriod(
            *m, sql, period, images,
            [](Statement& st) {
                return ImageUnits{st.Text(0), st.Text(1), st.Int(2)};
            },
            why)) {
        return false;
    }
    SortImages(images);
    return true;
}

}  // namespace tolvane::record
