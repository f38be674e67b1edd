// The line's schema: each version's step as the SQL it ran, and making,
// checking or upgrading the tables when a station connects.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "record/LineSession.h"

#if defined(TOLVANE_WITH_LIBPQ)

namespace tolvane::record {

namespace {

// Held (pg_advisory_xact_lock) while the schema is made, checked or upgraded,
// so that stations connecting at the same moment take turns. "TOLVSCHM".
constexpr long long kSchemaLockKey = 0x544F4C565343484DLL;

// The SQL of each schema version's step, as it ran: never made again from
// today's columns, so that a database made at any version and upgraded
// step by step ends as a new one.
//   1: the table loads, every column but the optional facts NOT NULL;
//   2: ended_at may be NULL (a row under way, or interrupted);
//   3: indexes for the record's page: each station's last row, an image's
//      latest name, and the counts of a period from the index alone;
//   4: loads partitioned by range of started_at: a partition a day, made
//      ahead by the stations (MakePartitions), and loads_other, the default
//      one, for a row of a day that has none. The table of before, when it
//      holds rows, becomes the partition loads_legacy of everything before
//      the start of tomorrow (UTC): no row is copied but its few of later
//      days (a clock ahead), which go through the default one to their
//      day's partition. The key takes started_at, as a partitioned table's
//      key must hold its partition key: a row's started_at never changes
//      once in the station's file, so a row sent again still meets its copy.
//      Dropped, as every insert pays for them and no read needs them: the
//      indexes on started_at alone and on file_sha256 alone (each the first
//      column of another) and on port (a port's name is shared by the
//      stations; a period's rows of a port come from the period's index).
//      The indexes of the table of before that the new one has too are
//      taken over as they are; the new key's is built as it is attached.
//      Privileges given on the table of before are given on the new one.
struct SchemaStep {
    int to;
    const char* sql;
};
constexpr SchemaStep kSchemaSteps[] = {
    {1, R"(CREATE TABLE loads ("run_id" text NOT NULL, "row_number" bigint NOT NULL, )"
        R"("started_at" timestamptz NOT NULL, "ended_at" timestamptz NOT NULL, "station" text, )"
        R"("operator" text, "program_version" text, "port" text, "device" text, "adapter" text, )"
        R"("adapter_serial" text, "unit_model" text, "unit_identity" bigint, )"
        R"("unit_firmware" integer, "unit_version" integer, "unit_version_text" text, )"
        R"("file_name" text, "file_kind" text, "file_sha256" text, "file_version" bigint, )"
        R"("outcome" text NOT NULL, "exit_status" integer NOT NULL, "reason" text, )"
        R"("failed_block" bigint, "blocks_written" bigint, "blocks_skipped" bigint, )"
        R"("seconds" double precision, "tries" integer NOT NULL, )"
        R"(PRIMARY KEY (run_id, row_number));)"
        R"(CREATE INDEX loads_started_at ON loads (started_at);)"
        R"(CREATE INDEX loads_file_sha256 ON loads (file_sha256);)"
        R"(CREATE INDEX loads_port ON loads (port);)"},
    {2, "ALTER TABLE loads ALTER COLUMN ended_at DROP NOT NULL"},
    {3,
     "CREATE INDEX loads_station ON loads (station, started_at);"
     "CREATE INDEX loads_file_sha256_time ON loads (file_sha256, started_at);"
     "CREATE INDEX loads_period ON loads (started_at, station, port, outcome, file_sha256)"},
    {4, R"sql(DO $step4$
DECLARE
    bound timestamptz := (date_trunc('day', now() AT TIME ZONE 'UTC') + interval '1 day')
        AT TIME ZONE 'UTC';
    grant_ record;
BEGIN
    ALTER TABLE loads RENAME TO loads_legacy;
    ALTER TABLE loads_legacy DROP CONSTRAINT loads_pkey;
    DROP INDEX IF EXISTS loads_started_at, loads_file_sha256, loads_port;
    ALTER INDEX IF EXISTS loads_station RENAME TO loads_legacy_station;
    ALTER INDEX IF EXISTS loads_file_sha256_time RENAME TO loads_legacy_file_sha256_time;
    ALTER INDEX IF EXISTS loads_period RENAME TO loads_legacy_period;
    CREATE TABLE loads ("run_id" text NOT NULL, "row_number" bigint NOT NULL,
        "started_at" timestamptz NOT NULL, "ended_at" timestamptz, "station" text,
        "operator" text, "program_version" text, "port" text, "device" text, "adapter" text,
        "adapter_serial" text, "unit_model" text, "unit_identity" bigint,
        "unit_firmware" integer, "unit_version" integer, "unit_version_text" text,
        "file_name" text, "file_kind" text, "file_sha256" text, "file_version" bigint,
        "outcome" text NOT NULL, "exit_status" integer NOT NULL, "reason" text,
        "failed_block" bigint, "blocks_written" bigint, "blocks_skipped" bigint,
        "seconds" double precision, "tries" integer NOT NULL,
        CONSTRAINT loads_pkey PRIMARY KEY (run_id, row_number, started_at))
        PARTITION BY RANGE (started_at);
    CREATE INDEX loads_station ON loads (station, started_at);
    CREATE INDEX loads_file_sha256_time ON loads (file_sha256, started_at);
    CREATE INDEX loads_period ON loads (started_at, station, port, outcome, file_sha256);
    CREATE TABLE loads_other PARTITION OF loads DEFAULT;
    FOR grant_ IN SELECT a.privilege_type, a.grantee, a.is_grantable
                    FROM pg_class c, aclexplode(c.relacl) a
                   WHERE c.oid = 'loads_legacy'::regclass AND a.grantee <> c.relowner LOOP
        EXECUTE format('GRANT %s ON loads TO %s%s', grant_.privilege_type,
                       CASE WHEN grant_.grantee = 0 THEN 'PUBLIC'
                            ELSE quote_ident(grant_.grantee::regrole::text) END,
                       CASE WHEN grant_.is_grantable THEN ' WITH GRANT OPTION' ELSE '' END);
    END LOOP;
    IF EXISTS (SELECT FROM loads_legacy) THEN
        INSERT INTO loads SELECT * FROM loads_legacy WHERE started_at >= bound;
        DELETE FROM loads_legacy WHERE started_at >= bound;
        EXECUTE format('ALTER TABLE loads ATTACH PARTITION loads_legacy'
                       ' FOR VALUES FROM (MINVALUE) TO (%L)', bound);
    ELSE
        DROP TABLE loads_legacy;
    END IF;
END
$step4$)sql"},
};
static_assert(std::size(kSchemaSteps) == kLineSchemaVersion && kSchemaSteps[0].to == 1 &&
                  kSchemaSteps[std::size(kSchemaSteps) - 1].to == kLineSchemaVersion,
              "one step per version, in order");

// The partitions of loads but the default one, each with its range of
// started_at [since, until), read from the bounds as the server writes them
// ("FOR VALUES FROM ('2026-12-13 00:00:00+00') TO (...)"; MINVALUE and
// MAXVALUE as the infinities).
constexpr const char* kRangesSql =
    "SELECT c.relname AS name,"
    " (CASE WHEN m.b[1] = 'MINVALUE' THEN '-infinity' ELSE btrim(m.b[1], '''') END)::timestamptz"
    " AS since,"
    " (CASE WHEN m.b[2] = 'MAXVALUE' THEN 'infinity' ELSE btrim(m.b[2], '''') END)::timestamptz"
    " AS until"
    " FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid,"
    " regexp_match(pg_get_expr(c.relpartbound, c.oid),"
    " '^FOR VALUES FROM \\((.+)\\) TO \\((.+)\\)$') AS m(b)"
    " WHERE i.inhparent = to_regclass(quote_ident(current_schema()) || '.loads')"
    " AND m.b IS NOT NULL";

// The days whose partitions are made ahead and are missing: today and the 7
// after (UTC, by the server's clock), each as d and its range [lo, hi). A
// day that a partition covers even in part (the one of the rows of before)
// is not missing.
std::string MissingDaysSql() {
    return std::string(
               "SELECT d, (d::timestamp AT TIME ZONE 'UTC') AS lo,"
               " ((d + 1)::timestamp AT TIME ZONE 'UTC') AS hi"
               " FROM (SELECT (now() AT TIME ZONE 'UTC')::date + k AS d"
               " FROM generate_series(0, 7) AS k) days"
               " WHERE NOT EXISTS (SELECT FROM (") +
           kRangesSql +
           ") r WHERE r.since < ((d + 1)::timestamp AT TIME ZONE 'UTC')"
           " AND r.until > (d::timestamp AT TIME ZONE 'UTC'))";
}

// Makes each missing day's partition. The server refuses a partition while
// the default one holds rows of its range (a station's clock ahead, rows
// sent before the partition was there), so those are moved into it first,
// in the same transaction. The table is made alone and then attached: that
// locks the parent table only against other changes of its partitions, not
// against rows going in or out; the default partition is locked while it
// is checked.
std::string MakePartitionsSql() {
    return "DO $partitions$ DECLARE missing record; part text; BEGIN FOR missing IN " +
           MissingDaysSql() +
           " LOOP part := 'loads_p' || to_char(missing.d, 'YYYYMMDD');"
           " EXECUTE format('CREATE TABLE %I (LIKE loads INCLUDING DEFAULTS INCLUDING "
           "CONSTRAINTS)', part);"
           " EXECUTE format('WITH moved AS (DELETE FROM loads_other WHERE started_at >= $1 AND"
           " started_at < $2 RETURNING *) INSERT INTO %I SELECT * FROM moved', part)"
           " USING missing.lo, missing.hi;"
           " EXECUTE format('ALTER TABLE loads ATTACH PARTITION %I FOR VALUES FROM (%L) TO (%L)',"
           " part, missing.lo, missing.hi);"
           " END LOOP; END $partitions$";
}

// How long making a partition waits for a lock (a long read of the default
// partition, say) before it is left for later: meanwhile the stations that
// connect wait for the schema lock.
constexpr int kPartitionLockMs = 2000;
// After making partitions failed, how long before a station tries again.
constexpr auto kPartitionRetry = std::chrono::minutes(10);

// The start of the UTC day after `t`.
std::chrono::system_clock::time_point NextUtcDay(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::days>(t) + std::chrono::days(1);
}

// Whether the server's type name (information_schema's data_type) is one
// that holds a column of `kind`.
bool TypeOfKind(std::string_view type, ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Text:
            return type == "text";
        case ColumnKind::Integer:
            return type == "bigint" || type == "integer";
        case ColumnKind::Real:
            return type == "double precision";
        case ColumnKind::Time:
            return type == "timestamp with time zone";
    }
    return false;
}

}  // namespace

// The columns are ours, in order, NULL where we allow it and of our kinds
// (`same`): a table of the same name but another shape is not written to.
bool LineStore::Impl::ColumnsAreOurs(bool& same, std::string& why) {
    Result r;
    if (!Run("SELECT column_name, is_nullable, data_type FROM information_schema.columns"
             " WHERE table_schema = current_schema() AND table_name = 'loads'"
             " ORDER BY ordinal_position",
             {}, r, why)) {
        return false;
    }
    same = Pq().PQntuples(r.get()) == static_cast<int>(std::size(kColumns));
    for (int i = 0; same && i < Pq().PQntuples(r.get()); ++i) {
        const Column& c = kColumns[i];
        same = std::strcmp(Pq().PQgetvalue(r.get(), i, 0), c.name) == 0 &&
               (std::strcmp(Pq().PQgetvalue(r.get(), i, 1), "NO") == 0) == c.required &&
               TypeOfKind(Pq().PQgetvalue(r.get(), i, 2), c.kind);
    }
    return true;
}

// Whether the schema is this program's version, its columns ours and the
// partitions ahead made, read without the schema lock: the look of nearly
// every connect, so that a line's stations connecting at once after an
// outage do not take turns. Anything else (and any error) is left to the
// look under the lock, which decides it.
bool LineStore::Impl::SchemaIsCurrent() {
    static const std::string look =
        "SELECT (SELECT version FROM tolvane_schema) = " + std::to_string(kLineSchemaVersion) +
        " AND NOT EXISTS (" + MissingDaysSql() + ")";
    std::string why;
    Result r;
    bool same = false;
    const bool current =
        Begin("ISOLATION LEVEL REPEATABLE READ READ ONLY", why) &&
        Run("SELECT to_regclass(quote_ident(current_schema()) || '.tolvane_schema') IS NOT NULL",
            {}, r, why) &&
        Pq().PQgetvalue(r.get(), 0, 0)[0] == 't' && Run(look, {}, r, why) &&
        Pq().PQntuples(r.get()) == 1 && Pq().PQgetvalue(r.get(), 0, 0)[0] == 't' &&
        ColumnsAreOurs(same, why) && same && Run("COMMIT", why);
    if (!current) {
        Abandon();
        return false;
    }
    nextPartitionCheck = NextUtcDay(std::chrono::system_clock::now());
    return true;
}

// Makes the schema when the database has none, upgrades an older one, and
// refuses (touching nothing) a newer one or tables that are not ours, all in
// one transaction under the schema lock.
bool LineStore::Impl::MakeSchema(std::string& why) {
    if (SchemaIsCurrent()) {
        return true;
    }
    const auto refuse = [&](const std::string& reason) {
        Abandon();
        refused = true;
        why = "the line's database is refused: " + reason;
        return false;
    };
    const auto fail = [&](const std::string& what) {
        const std::string detail = why;
        Abandon();
        why = what + ": " + detail;
        return false;
    };
    Result r;
    if (!Begin("", why) ||
        !Run("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")", why)) {
        return fail("cannot lock the line's schema");
    }
    if (!Run("SELECT current_schema(),"
             " to_regclass(quote_ident(current_schema()) || '.loads') IS NOT NULL,"
             " to_regclass(quote_ident(current_schema()) || '.tolvane_schema') IS NOT NULL",
             {}, r, why) ||
        Pq().PQntuples(r.get()) != 1) {
        return fail("cannot read the line's schema");
    }
    if (Pq().PQgetisnull(r.get(), 0, 0)) {
        return refuse("no schema to hold the tables (search_path names none that exists)");
    }
    const bool hasLoads = Pq().PQgetvalue(r.get(), 0, 1)[0] == 't';
    const bool hasVersion = Pq().PQgetvalue(r.get(), 0, 2)[0] == 't';
    int version = 0;
    if (!hasVersion) {
        if (hasLoads) {
            return refuse("it has a table loads that is not tolvane's (no table tolvane_schema)");
        }
        if (!Run("CREATE TABLE tolvane_schema (version integer); "
                 "INSERT INTO tolvane_schema VALUES (0)",
                 why)) {
            return fail("cannot create the line's schema");
        }
    } else {
        if (!Run("SELECT version FROM tolvane_schema", {}, r, why)) {
            return fail("cannot read the line's schema version");
        }
        if (Pq().PQntuples(r.get()) != 1 || Pq().PQgetisnull(r.get(), 0, 0)) {
            return refuse("its table tolvane_schema does not hold one version");
        }
        version = std::atoi(Pq().PQgetvalue(r.get(), 0, 0));
        if (version > kLineSchemaVersion) {
            return refuse("its schema version " + std::to_string(version) +
                          " is newer than this program's (" + std::to_string(kLineSchemaVersion) +
                          "); use a newer tolvane-cli");
        }
        if (version < 0 || (version == 0 && hasLoads)) {
            return refuse("its table tolvane_schema holds version " + std::to_string(version) +
                          (hasLoads ? " beside a table loads" : ""));
        }
    }
    for (const SchemaStep& step : kSchemaSteps) {
        if (step.to > version && !Run(step.sql, why)) {
            return fail("cannot upgrade the line's schema to version " + std::to_string(step.to));
        }
    }
    if (version != kLineSchemaVersion && !Run("UPDATE tolvane_schema SET version = $1",
                                              {std::to_string(kLineSchemaVersion)}, r, why)) {
        return fail("cannot upgrade the line's schema");
    }
    bool same = false;
    if (!ColumnsAreOurs(same, why)) {
        return fail("cannot read the columns of the table loads");
    }
    if (!same) {
        return refuse("its table loads does not have the columns of schema version " +
                      std::to_string(kLineSchemaVersion));
    }
    // A partition that cannot be made now (a lock held too long) leaves the
    // station connected: its rows go to the default partition meanwhile.
    const std::string lockTimeout = std::to_string(std::min(kPartitionLockMs, statementTimeoutMs));
    if (!Run("SAVEPOINT tolvane_partitions; SET LOCAL lock_timeout = " + lockTimeout, why)) {
        return fail("cannot make the line's partitions");
    }
    if (MakePartitions(why)) {
        nextPartitionCheck = NextUtcDay(std::chrono::system_clock::now());
    } else {
        nextPartitionCheck = std::chrono::system_clock::now() + kPartitionRetry;
        if (!Run("ROLLBACK TO SAVEPOINT tolvane_partitions", why)) {
            return fail("cannot make the line's partitions");
        }
    }
    if (!Run("COMMIT", why)) {
        return fail("cannot commit the line's schema");
    }
    return true;
}

bool LineStore::Impl::MakePartitions(std::string& why) {
    static const std::string sql = MakePartitionsSql();
    return Run(sql, why);
}

void LineStore::Impl::KeepPartitionsAhead() {
    const auto now = std::chrono::system_clock::now();
    if (!Live() || now < nextPartitionCheck) {
        return;
    }
    // Most days every partition is there already: a look in the catalogue,
    // no lock, no transaction.
    static const std::string missing = "SELECT count(*) FROM (" + MissingDaysSql() + ") missing";
    std::string why;
    Result r;
    bool ok = Run(missing, {}, r, why);
    if (ok && std::atoll(Pq().PQgetvalue(r.get(), 0, 0)) > 0) {
        ok = Begin("", why) &&
             Run("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) +
                     "); SET LOCAL lock_timeout = " +
                     std::to_string(std::min(kPartitionLockMs, statementTimeoutMs)),
                 why) &&
             MakePartitions(why) && Run("COMMIT", why);
        if (!ok) {
            Abandon();
        }
    }
    nextPartitionCheck = ok ? NextUtcDay(now) : now + kPartitionRetry;
}

bool LineStore::RetirePartitions(const std::string& day, Retire how,
                                 std::vector<std::string>& names, std::string& why) {
    names.clear();
    if (!m->Reopen(why)) {
        return false;
    }
    const auto fail = [&](const std::string& what) {
        const std::string detail = why;
        m->Abandon();
        names.clear();
        why = what + ": " + detail;
        return false;
    };
    Result r;
    if (!m->Begin("", why) ||
        !m->Run("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")", why)) {
        return fail("cannot lock the line's schema");
    }
    if (!m->Run("SELECT $1::date > (now() AT TIME ZONE 'UTC')::date", {day}, r, why)) {
        return fail("cannot take " + day + " for a day");
    }
    if (Pq().PQgetvalue(r.get(), 0, 0)[0] == 't') {
        m->Abandon();
        why = day + " is later than today (UTC): today's partition and those after it are kept";
        return false;
    }
    const std::string statement = how == Retire::Drop
                                      ? "format('DROP TABLE %I', name)"
                                      : "format('ALTER TABLE loads DETACH PARTITION %I', name)";
    if (!m->Run("SELECT name, " + statement + " FROM (" + kRangesSql +
                    ") r WHERE until <= ($1::date)::timestamp AT TIME ZONE 'UTC' ORDER BY since",
                {day}, r, why)) {
        return fail("cannot read the line's partitions");
    }
    const Result partitions = std::move(r);
    for (int i = 0; i < Pq().PQntuples(partitions.get()); ++i) {
        const std::string name = Pq().PQgetvalue(partitions.get(), i, 0);
        if (!m->Run(Pq().PQgetvalue(partitions.get(), i, 1), why)) {
            return fail("cannot " + std::string(how == Retire::Drop ? "drop" : "detach") + " " +
                        name);
        }
        names.push_back(name);
    }
    if (!m->Run("COMMIT", why)) {
        return fail("the line's database did not commit");
    }
    return true;
}

}  // namespace tolvane::record

#endif
