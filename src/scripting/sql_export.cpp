#include "scripting/sql_export.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/core.h>

#include "connections/pool_registry.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/dump_text.hpp"
#include "dump_text/packet_limit.hpp"
#include "dump_text/rows.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_schema.hpp"
#include "scripting/table_ddl.hpp"

namespace quorsql::scripting {
namespace {

std::string utc_now() { return core::utc_time_text_now("%Y-%m-%d %H:%M:%S UTC"); }

// The file keeps the mode a user's own file would get; the rename still
// means a failed export never leaves a half-written file behind.
constexpr unsigned kExportFileMode = 0644;

}  // namespace

std::string build_tables_script(const records::Connection& conn, const std::string& database,
                                const std::vector<std::string>& tables, const std::string& header,
                                bool include_data, std::vector<std::string>* warnings) {
  const auto engine = conn.db_type;
  // A PostgreSQL table's rows may live in the tables that inherit from it
  // or partition it; each table reads its own rows, so those come along.
  std::vector<std::string> names = tables;
  std::vector<dump_text::DependencyPair> parents;
  if (engine == records::DbType::postgres) {
    auto lease = connections::get_pg_pool(conn, database)->acquire();
    parents = dump_text::pg_table_parents(*lease);
    names = dump_text::with_descendants(tables, parents);
  }
  std::vector<dump_text::DumpTableItem> items;
  const size_t packet = include_data ? dump_text::server_packet_bytes(conn, database) : 0;
  for (const std::string& table : names) {
    TableDdl ddl = table_ddl(conn, database, table);
    std::string note;
    if (std::find(tables.begin(), tables.end(), table) == tables.end())
      for (const auto& [child, parent] : parents)
        if (child == table) note = " (added: inherits from or is a partition of " + parent + ")";
    if (engine == records::DbType::postgres)
      for (const std::string& left_out : pg_drop_rules_naming_absent(conn, database, table, names, ddl))
        note += " (" + left_out + ")";
    std::string data;
    if (include_data && !ddl.insert_columns.empty()) {
      bool by_place = false;
      const auto rows = dump_text::table_value_rows(conn, database, table, ddl, &by_place);
      if (by_place) {
        data = dump_text::mysql_pages_by_place_comment(table);
        if (warnings) warnings->push_back(pages_by_place_warning(table));
      }
      data += dump_text::dump_insert_sql(engine, table, ddl, rows, packet);
    }
    items.push_back({table, std::move(ddl), std::move(data), std::move(note)});
  }
  std::string script = dump_text::assemble_tables_sql(engine, header, items, "");
  if (engine == records::DbType::postgres)
    // The schema first, then one DROP of every table, so a parent's own
    // DROP does not meet its children over an existing database.
    script.insert(header.size() + dump_text::script_prologue(engine).size(),
                  pg_schema_prologue_sql(conn, database) + dump_text::pg_drop_tables_sql(names));
  return script;
}

std::string pages_by_place_warning(const std::string& table) {
  return table +
         ": the table has no key its pages could go on from, so its rows were read over the HTTP "
         "tunnel in pages by their place, each in a request of its own with no snapshot across "
         "them: rows changed while it was read may be missing from the file or in it twice.";
}

std::string export_table_header(const std::string& table, const std::string& database) {
  return "-- QuorSQL export\n-- Tabela: " + engines::comment_text(table) +
         "\n-- Baza: " + engines::comment_text(database) + "\n\n";
}

std::string export_tables_header(const std::vector<std::string>& tables,
                                 const std::string& database, const std::string& generated) {
  return "-- QuorSQL export\n-- Tabele: " + engines::comment_text(core::join(tables, ", ")) +
         "\n-- Baza: " + engines::comment_text(database) + "\n-- Generated: " + generated +
         "\n\n";
}

std::vector<std::string> export_table_sql(const records::Connection& conn,
                                          const std::string& database, const std::string& table,
                                          const std::string& path, bool include_data) {
  std::vector<std::string> warnings;
  const std::string script = build_tables_script(
      conn, database, {table}, export_table_header(table, database), include_data, &warnings);
  core::write_file_atomic(path, script, kExportFileMode);
  return warnings;
}

std::vector<std::string> export_tables_sql(const records::Connection& conn,
                                           const std::string& database,
                                           const std::vector<std::string>& tables,
                                           const std::string& path, bool include_data) {
  std::vector<std::string> warnings;
  const std::string script =
      build_tables_script(conn, database, tables,
                          export_tables_header(tables, database, utc_now()), include_data,
                          &warnings);
  core::write_file_atomic(path, script, kExportFileMode);
  return warnings;
}

}  // namespace quorsql::scripting
