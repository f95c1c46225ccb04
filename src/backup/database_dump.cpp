#include "backup/database_dump.hpp"

#include <chrono>
#include <ctime>
#include <map>

#include "backup/read_snapshot.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/dump_file.hpp"
#include "dump_text/packet_limit.hpp"
#include "dump_text/rows.hpp"
#include "engines/mssql/mssql_catalog.hpp"
#include "engines/quote.hpp"
#include "scripting/objects_ddl.hpp"
#include "scripting/pg_schema.hpp"
#include "scripting/table_ddl.hpp"

namespace quorsql::backup {

std::string utc_now() { return core::utc_time_text_now("%Y-%m-%d %H:%M:%S UTC"); }

namespace {

using records::Connection;
using records::DbType;

// INSERT statements are closed after this many rows.
constexpr size_t kBatchRows = 500;

constexpr std::string_view kInsertHistoryOn =
    "SET @@session.system_versioning_insert_history = 1;\n";
constexpr std::string_view kInsertHistoryOff =
    "SET @@session.system_versioning_insert_history = 0;\n";

const char* engine_name(DbType engine) {
  switch (engine) {
    case DbType::mysql:
      return "Mysql";
    case DbType::mariadb:
      return "Mariadb";
    case DbType::postgres:
      return "Postgres";
    case DbType::sqlite:
      return "Sqlite";
    case DbType::mssql:
      return "Mssql";
  }
  return "Mysql";
}

void progress(uint64_t current, uint64_t total) {
  try {
    core::emit_event("dump-progress", "{\"current\":" + std::to_string(current) +
                                          ",\"total\":" + std::to_string(total) + "}");
  } catch (...) {
    // A window that cannot take the event does not stop the dump.
  }
}

std::vector<std::string> table_names(const Connection& conn, const std::string& database) {
  std::vector<std::string> names;
  switch (conn.db_type) {
    case DbType::mysql:
    case DbType::mariadb: {
      for (const auto& r : dump_text::mysql_query_rows(
               conn, database,
               "SHOW FULL TABLES FROM " + engines::quote_ident(conn.db_type, database) +
                   " WHERE Table_type = 'BASE TABLE'",
               {}))
        if (!r.empty() && !r[0].empty()) names.push_back(r[0]);
      return names;
    }
    case DbType::postgres: {
      auto pool = connections::get_pg_pool(conn, database);
      auto lease = pool->acquire();
      // An extension's tables come with CREATE EXTENSION.
      names = dump_text::pg_rows_first_strings(lease->execute_params(
          "SELECT table_name::text FROM information_schema.tables WHERE table_schema = "
          "current_schema() AND table_type = 'BASE TABLE' AND NOT EXISTS (SELECT 1 FROM "
          "pg_depend e WHERE e.classid = 'pg_class'::regclass AND e.objid = (quote_ident("
          "table_schema) || '.' || quote_ident(table_name))::regclass AND e.deptype = 'e') "
          "ORDER BY table_name",
          {}));
      // A partition or inheriting table is created after its parents.
      return dump_text::order_by_dependencies(names, dump_text::pg_table_parents(*lease));
    }
    case DbType::sqlite: {
      connections::ScopedSqliteLease lease(conn);
      auto stmt = lease->prepare(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
          "ORDER BY name");
      while (stmt.step()) names.emplace_back(stmt.text(0));
      return names;
    }
    case DbType::mssql:
      return engines::mssql::mssql_list_base_tables(conn, database);
  }
  return names;
}

// The AUTOINCREMENT counters, which the rows alone would set back to the
// highest id left: put back after every table's rows.
std::string sqlite_counters_sql(const Connection& conn) {
  connections::ScopedSqliteLease lease(conn);
  auto has = lease->prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'");
  if (!has.step() || has.text(0) == "0") return "";
  auto stmt = lease->prepare(
      "SELECT 'INSERT INTO sqlite_sequence (name, seq) VALUES (' || quote(name) || ', ' || "
      "quote(seq) || ');' FROM sqlite_sequence ORDER BY name");
  std::string out;
  while (stmt.step()) out += std::string(stmt.text(0)) + "\n";
  return out.empty() ? out
                     : "-- AUTOINCREMENT counters\nDELETE FROM sqlite_sequence;\n" + out + "\n";
}

// A note for the head of a MySQL-family dump whose tables include names
// that differ only in case, naming each such pair; "" without any. A
// server that folds table names would load each pair as one table.
std::string case_pairs_note(const std::vector<std::string>& names) {
  std::map<std::string, std::string> first;
  std::string pairs;
  for (const std::string& n : names) {
    const auto [at, fresh] = first.try_emplace(core::ascii_lower(n), n);
    if (fresh) continue;
    if (!pairs.empty()) pairs += ", ";
    pairs += engines::quote_ident(DbType::mysql, at->second) + " and " +
             engines::quote_ident(DbType::mysql, n);
  }
  if (pairs.empty()) return "";
  return "-- Tables whose names differ only in case: " + engines::comment_text(pairs) +
         ". A server that folds table names to lower case (lower_case_table_names = 1 or 2) "
         "would load each pair as one table, the later replacing the earlier; restore this "
         "file into a server that keeps their case.\n\n";
}

// The dump of the sessions' current schema (the whole database on the
// other engines).
uint64_t dump_of_schema(const Connection& conn, const std::string& database,
                        const std::string& path, bool include_data);

}  // namespace

std::string dump_header(const std::string& database, const std::string& generated, DbType engine) {
  return "-- QuorSQL Backup\n-- Database: " + engines::comment_text(database) +
         "\n-- Generated: " + generated + "\n-- DbType: " + engine_name(engine) + "\n\n";
}

uint64_t write_database_dump(const Connection& conn, const std::string& database,
                             const std::string& path, bool include_data,
                             const std::string& schema) {
  const DbType engine = conn.db_type;
  if (!schema.empty()) {
    if (engine != DbType::postgres) throw Error("Only a PostgreSQL dump is of a schema.");
    {
      auto lease = connections::get_pg_pool(conn, database)->acquire();
      if (lease->execute_params("SELECT 1 FROM pg_namespace WHERE nspname = $1", {schema}).size() ==
          0)
        throw Error::format("Schema {} is not in database {}.",
                            engines::quote_ident(engine, schema), database);
    }
    // Every reader of the dump works on its sessions' current schema: on
    // pools of their own whose sessions start in the named one.
    Connection in_schema = conn;
    in_schema.start_schema = schema;
    struct Closed {
      const Connection& conn;
      const std::string& database;
      ~Closed() { connections::close_pools(conn, database); }
    } closed{in_schema, database};
    return dump_of_schema(in_schema, database, path, include_data);
  }
  // A dump is of the current schema: one that leaves out what other
  // schemas hold would be answered as a whole backup.
  if (engine == DbType::postgres) scripting::pg_refuse_schemas_left_out(conn, database);
  return dump_of_schema(conn, database, path, include_data);
}

namespace {

uint64_t dump_of_schema(const Connection& conn, const std::string& database,
                        const std::string& path, bool include_data) {
  const DbType engine = conn.db_type;
  std::string header = dump_header(database, utc_now(), engine);
  const std::vector<std::string> names = table_names(conn, database);
  const uint64_t total = names.size();
  if (records::is_mysql_family(engine)) {
    header += case_pairs_note(names);
    // Sequences stand ahead of the tables whose defaults call them.
    header += scripting::mariadb_sequences_sql(conn, database, include_data);
  }

  dump_text::DumpFile file(path);
  file.write(header);
  file.write(dump_text::script_prologue(engine));
  // Extension types and functions stand ahead of the tables that use them.
  if (engine == DbType::postgres) {
    file.write(scripting::pg_schema_prologue_sql(conn, database));
    file.write(scripting::pg_extensions_sql(conn, database));
    // Over an existing database a parent's own DROP fails while its
    // children, the tables whose keys point at it, the views over it or
    // the routines that take or return its rows are there: the views and
    // those routines the dump rebuilds go first, then all its tables.
    file.write(scripting::pg_drop_views_sql(conn, database));
    file.write(scripting::pg_drop_table_routines_sql(conn, database));
    file.write(dump_text::pg_drop_tables_sql(names));
  }
  progress(0, total);

  std::unique_ptr<ReadSnapshot> snapshot;
  if (include_data) snapshot = ReadSnapshot::open(conn, database);
  const size_t packet = include_data ? dump_text::server_packet_bytes(conn, database) : 0;
  std::string foreign_keys, triggers;
  for (uint64_t i = 0; i < total; ++i) {
    const std::string& name = names[i];
    const engines::TableDdl ddl = scripting::table_ddl(conn, database, name);
    file.write(dump_text::table_section_head(name, "", ddl));
    if (snapshot && !ddl.insert_columns.empty()) {
      // A system-versioned table keeps its history: every version goes
      // with its period, which the loading session may then write.
      const std::optional<dump_text::SystemPeriod> history =
          records::is_mysql_family(engine) ? dump_text::mysql_system_period(conn, database, name)
                                           : std::nullopt;
      if (history) file.write(std::string(kInsertHistoryOn));
      dump_text::InsertTextBuilder insert(
          engine, name, history ? dump_text::with_period_columns(ddl, *history) : ddl, packet);
      // The rows are formatted straight into the file's buffer, which is
      // handed to its writer between rows (a row still being built may be
      // rewritten by the builder), and inside a row of a large value, which
      // the builder never rewrites.
      std::string& text = file.buffer();
      snapshot->spill_with([&] { file.filled(); });
      snapshot->table_rows(
          name, ddl, insert, text,
          [&] {
            if (insert.rows() == kBatchRows) insert.finish(text);
            file.filled();
          },
          history);
      insert.finish(text);
      file.filled();
      if (history) file.write(std::string(kInsertHistoryOff));
    }
    file.write(dump_text::table_section_tail(engine, ddl));
    foreign_keys += ddl.foreign_keys_sql;
    triggers += ddl.triggers_sql;
    progress(i + 1, total);
  }
  if (snapshot && engine == DbType::sqlite) file.write(sqlite_counters_sql(conn));
  snapshot.reset();
  file.write(dump_text::script_tail(engine, foreign_keys,
                                    scripting::dump_objects_ddl(conn, database), triggers));
  // Last, so that what the script itself creates gets only its own grants.
  if (engine == DbType::postgres) file.write(scripting::pg_default_privileges_sql(conn, database));
  file.commit();
  return total;
}

}  // namespace

}  // namespace quorsql::backup
