// The line's schema: each version's step as the SQL it ran, and making,
// checking or upgrading the tables when a station connects.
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
//      latest name, and the counts of a period from the index alone.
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
};
static_assert(std::size(kSchemaSteps) == kSchemaVersion && kSchemaSteps[0].to == 1 &&
                  kSchemaSteps[std::size(kSchemaSteps) - 1].to == kSchemaVersion,
              "one step per version, in order");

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

// Makes the schema when the database has none, upgrades an older one, and
// refuses (touching nothing) a newer one or tables that are not ours, all in
// one transaction under the schema lock.
bool LineStore::Impl::MakeSchema(std::string& why) {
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
        if (version > kSchemaVersion) {
            return refuse("its schema version " + std::to_string(version) +
                          " is newer than this program's (" + std::to_string(kSchemaVersion) +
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
    if (version != kSchemaVersion &&
        !Run("UPDATE tolvane_schema SET version = $1", {std::to_string(kSchemaVersion)}, r, why)) {
        return fail("cannot upgrade the line's schema");
    }
    // The columns are ours, in order, NULL where we allow it and of our
    // kinds: a table of the same name but another shape is not written to.
    if (!Run("SELECT column_name, is_nullable, data_type FROM information_schema.columns"
             " WHERE table_schema = current_schema() AND table_name = 'loads'"
             " ORDER BY ordinal_position",
             {}, r, why)) {
        return fail("cannot read the columns of the table loads");
    }
    bool same = Pq().PQntuples(r.get()) == static_cast<int>(std::size(kColumns));
    for (int i = 0; same && i < Pq().PQntuples(r.get()); ++i) {
        const Column& c = kColumns[i];
        same = std::strcmp(Pq().PQgetvalue(r.get(), i, 0), c.name) == 0 &&
               (std::strcmp(Pq().PQgetvalue(r.get(), i, 1), "NO") == 0) == c.required &&
               TypeOfKind(Pq().PQgetvalue(r.get(), i, 2), c.kind);
    }
    if (!same) {
        return refuse("its table loads does not have the columns of schema version " +
                      std::to_string(kSchemaVersion));
    }
    if (!Run("COMMIT", why)) {
        return fail("cannot commit the line's schema");
    }
    return true;
}

}  // namespace tolvane::record

#endif
