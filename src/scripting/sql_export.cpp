#include "scripting/sql_export.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/core.h>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/dump_file.hpp"
#include "dump_text/dump_text.hpp"
#include "dump_text/packet_limit.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_schema.hpp"
#include "scripting/table_ddl.hpp"

namespace quorsql::scripting {
namespace {

std::string utc_now() { return core::utc_time_text_now("%Y-%m-%d %H:%M:%S UTC"); }

// A script built into one text, for the callers that want it whole.
class TextOut {
 public:
  explicit TextOut(std::string& text) : text_(text) {}
  std::string& buffer() { return text_; }
  void filled() {}

 private:
  std::string& text_;
};

// Writes the script of `tables` piece by piece into `out` (buffer() to
// append to, filled() after each piece that may go), each row as it is
// read, so only the current row is held apart from what `out` keeps.
template <class Out>
void write_tables_script(const records::Connection& conn, const std::string& database,
                         const std::vector<std::string>& tables, const std::string& header,
                         bool include_data, std::vector<std::string>* warnings, Out& out) {
  const auto engine = conn.db_type;
  const auto put = [&](std::string_view text) {
    out.buffer() += text;
    out.filled();
  };
  // A PostgreSQL table's rows may live in the tables that inherit from it
  // or partition it; each table reads its own rows, so those come along.
  std::vector<std::string> names = tables;
  std::vector<dump_text::DependencyPair> parents;
  if (engine == records::DbType::postgres) {
    auto lease = connections::get_pg_pool(conn, database)->acquire();
    parents = dump_text::pg_table_parents(*lease);
    names = dump_text::with_descendants(tables, parents);
  }
  put(header);
  put(dump_text::script_prologue(engine));
  // The schema first, then one DROP of every table, so a parent's own
  // DROP does not meet its children over an existing database.
  if (engine == records::DbType::postgres)
    put(pg_schema_prologue_sql(conn, database) + dump_text::pg_drop_tables_sql(names));
  const size_t packet = include_data ? dump_text::server_packet_bytes(conn, database) : 0;
  std::string foreign_keys, triggers;
  for (const std::string& table : names) {
    TableDdl ddl = table_ddl(conn, database, table);
    std::string note;
    if (std::find(tables.begin(), tables.end(), table) == tables.end())
      for (const auto& [child, parent] : parents)
        if (child == table) note = " (added: inherits from or is a partition of " + parent + ")";
    if (engine == records::DbType::postgres)
      for (const std::string& left_out :
           pg_drop_rules_naming_absent(conn, database, table, names, ddl))
        note += " (" + left_out + ")";
    put(dump_text::table_section_head(table, note, ddl));
    if (include_data && !ddl.insert_columns.empty()) {
      bool by_place = false;
      dump_text::InsertTextBuilder insert(engine, table, ddl, packet);
      // The builder may rewrite the row it is building: the text goes
      // between rows, and inside a row of a large value, which it never
      // rewrites.
      std::string& text = out.buffer();
      dump_text::stream_table_value_rows(
          conn, database, table, ddl, insert, text, [&] { out.filled(); }, &by_place,
          [&] { out.filled(); });
      insert.finish(text);
      out.filled();
      if (by_place && warnings) warnings->push_back(pages_by_place_warning(table));
    }
    put(dump_text::table_section_tail(engine, ddl));
    foreign_keys += ddl.foreign_keys_sql;
    triggers += ddl.triggers_sql;
  }
  put(dump_text::script_tail(engine, foreign_keys, "", triggers));
}

// Streams the script to a partial file beside `path`, which replaces it
// only once the whole script is written.
std::vector<std::string> write_script_file(const records::Connection& conn,
                                           const std::string& database,
                                           const std::vector<std::string>& tables,
                                           const std::string& header, const std::string& path,
                                           bool include_data) {
  std::vector<std::string> warnings;
  dump_text::DumpFile file(path);
  write_tables_script(conn, database, tables, header, include_data, &warnings, file);
  file.commit();
  return warnings;
}

}  // namespace

std::string build_tables_script(const records::Connection& conn, const std::string& database,
                                const std::vector<std::string>& tables, const std::string& header,
                                bool include_data, std::vector<std::string>* warnings) {
  std::string script;
  TextOut out(script);
  write_tables_script(conn, database, tables, header, include_data, warnings, out);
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
         "\n-- Baza: " + engines::comment_text(database) + "\n-- Generated: " + generated + "\n\n";
}

std::vector<std::string> export_table_sql(const records::Connection& conn,
                                          const std::string& database, const std::string& table,
                                          const std::string& path, bool include_data) {
  return write_script_file(conn, database, {table}, export_table_header(table, database), path,
                           include_data);
}

std::vector<std::string> export_tables_sql(const records::Connection& conn,
                                           const std::string& database,
                                           const std::vector<std::string>& tables,
                                           const std::string& path, bool include_data) {
  return write_script_file(conn, database, tables,
                           export_tables_header(tables, database, utc_now()), path, include_data);
}

}  // namespace quorsql::scripting
