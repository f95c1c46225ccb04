#include "export/table_exports.hpp"

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/dump_file.hpp"
#include "dump_text/dump_text.hpp"
#include "dump_text/packet_limit.hpp"
#include "dump_text/rows.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_keyset.hpp"
#include "engines/quote.hpp"
#include "export/export_sink.hpp"
#include "export/export_spool.hpp"
#include "export/export_writer.hpp"
#include "export/pending_file.hpp"
#include "export/spreadsheet.hpp"
#include "export/table_view_reader.hpp"
#include "export/value_format.hpp"
#include "grid/filter_sql.hpp"
#include "grid/grid_ops.hpp"
#include "query/result_cache.hpp"
#include "query/row_text.hpp"
#include "scripting/table_ddl.hpp"

namespace quorsql::exports {

namespace {

using records::DbType;

bool has_non_space(const std::string& s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return true;
  return false;
}

// The columns a page goes on from after the last row read: the user's
// sort column, then the table's key, each as a column of the pages' `ddl`
// (one the view leaves out is read after its columns). None when the table
// has no key, or such a column is of a type whose order is not that of its
// literals, or is not known to the catalog.
std::optional<engines::mysql::MysqlKeysetPages> sql_key_paging(
    const records::Connection& conn, const std::string& database, const std::string& table,
    const std::vector<catalog::OrderKey>& sort, engines::TableDdl& ddl) {
  if (ddl.pk_columns.empty()) return std::nullopt;
  std::vector<records::ColumnInfo> known;
  try {
    known = catalog::table_columns(conn, database, table);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::vector<engines::mysql::KeysetColumn> columns;
  std::vector<size_t> at;
  std::vector<catalog::OrderKey> order = sort;
  for (const std::string& k : ddl.pk_columns) order.push_back({k, false});
  for (const catalog::OrderKey& o : order) {
    const auto c = std::find_if(known.begin(), known.end(), [&](const records::ColumnInfo& k) {
      return core::iequals_ascii(k.name, o.name);
    });
    if (c == known.end() || !engines::mysql::mysql_keyset_type(c->col_type)) return std::nullopt;
    auto read = std::find(ddl.insert_columns.begin(), ddl.insert_columns.end(), o.name);
    if (read == ddl.insert_columns.end())
      read = ddl.insert_columns.insert(ddl.insert_columns.end(), o.name);
    columns.push_back({"src." + engines::quote_ident(conn.db_type, o.name), o.descending,
                       c->nullable && !c->primary_key});
    at.push_back(static_cast<size_t>(read - ddl.insert_columns.begin()));
  }
  return engines::mysql::MysqlKeysetPages(std::move(columns), std::move(at));
}

// The view's rows as SQL values through the MySQL-family session's table
// read: `keys` order the whole read; pages, which need a total order, add
// the key, or every insert column without one, and go on after the last
// row read where sql_key_paging finds how, else by place. Answers whether
// the rows were read in pages by place, with no snapshot across them.
bool mysql_value_rows(const records::Connection& conn, const std::string& database,
                      const std::string& table, const engines::TableDdl& ddl,
                      const std::optional<std::string>& where,
                      const std::vector<catalog::OrderKey>& keys,
                      const std::vector<std::string>& params, dump_text::InsertTextBuilder& insert,
                      std::string& text, const std::function<void()>& after_row) {
  std::vector<catalog::OrderKey> paged = keys;
  for (const std::string& c : ddl.pk_columns.empty() ? ddl.insert_columns : ddl.pk_columns)
    paged.push_back({c, false});
  engines::TableDdl page_ddl = ddl;
  std::optional<engines::mysql::MysqlKeysetPages> by_key =
      sql_key_paging(conn, database, table, keys, page_ddl);
  if (!by_key) page_ddl = ddl;
  const size_t shown = ddl.insert_columns.size();
  bool in_pages = false;  // only a road that reads in pages asks for the last row
  std::optional<engines::mysql::MysqlLiteralWriter> literal;
  connections::MysqlSession session(conn, database);
  session.read_table(
      dump_text::dump_select_sql(conn.db_type, table, ddl, where, keys, std::nullopt, 0, database),
      [&](uint64_t limit, uint64_t offset) {
        in_pages = true;
        if (!by_key)
          return dump_text::dump_select_sql(conn.db_type, table, ddl, where, paged, limit, offset,
                                            database);
        std::optional<std::string> filter = where;
        const std::optional<std::string> after = by_key->after();
        if (after) filter = where ? "(" + *where + ") AND " + *after : *after;
        return dump_text::dump_select_sql(conn.db_type, table, page_ddl, filter, paged, limit,
                                          after ? 0 : offset, database);
      },
      connections::MysqlParams(params.begin(), params.end()),
      {[&](std::span<const engines::mysql::Column> columns) { literal.emplace(columns); },
       [&](const engines::mysql::Row& row) {
         insert.add_cells(shown, text,
                          [&](std::string& out, size_t k) { literal->append(out, row, k); });
         if (by_key && in_pages) by_key->keep(*literal, row);
         after_row();
       }});
  return in_pages && !by_key;
}

// The partitions of a PostgreSQL partitioned table in the current schema,
// at any depth, each after its parent; none for any other table.
std::vector<std::string> pg_partitions(const records::Connection& conn, const std::string& database,
                                       const std::string& table) {
  if (conn.db_type != DbType::postgres) return {};
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  const auto found = lease->execute_params(
      "SELECT c.relname::text, p.relname::text FROM pg_inherits i JOIN pg_class c ON c.oid = "
      "i.inhrelid JOIN pg_class p ON p.oid = i.inhparent WHERE c.relispartition AND "
      "c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) AND "
      "p.relnamespace = c.relnamespace",
      {});
  std::vector<dump_text::DependencyPair> parents;
  for (size_t i = 0; i < found.size(); ++i)
    parents.emplace_back(std::string(found.row(i).value(0).value_or("")),
                         std::string(found.row(i).value(1).value_or("")));
  std::vector<std::string> out = dump_text::with_descendants({table}, parents);
  out.erase(out.begin());
  return out;
}

}  // namespace

std::vector<std::string> chosen_insert_columns(const engines::TableDdl& ddl,
                                               const std::vector<std::string>& requested) {
  if (requested.empty()) return ddl.insert_columns;
  std::vector<std::string> out;
  for (const std::string& c : ddl.insert_columns)
    for (const std::string& r : requested)
      if (core::iequals_ascii(c, r)) {
        out.push_back(c);
        break;
      }
  return out;
}

std::string table_view_sql_header(const std::string& table, const std::string& database,
                                  uint64_t rows, const std::string& time) {
  // Names inside comments never start a new line.
  auto one_line = [](std::string s) {
    for (char& c : s)
      if (c == '\n' || c == '\r') c = ' ';
    return s;
  };
  return fmt::format(
      "-- QuorSQL export\n-- Tabela: {}\n-- Baza: {}\n-- Redaka: {}\n-- Generated: {}\n\n",
      one_line(table), one_line(database), rows, time);
}

ExportedRows export_table_view_sql(const TableView& view, const std::filesystem::path& path,
                                   const records::ExportOptions& options) {
  const records::Connection& conn = view.conn;
  const std::string& database = view.database;
  const std::string& table = view.table;
  const grid::FilterSql f =
      grid::apply_grid_filter(conn, database, table, view.filter, std::nullopt);
  engines::TableDdl ddl = scripting::table_ddl(conn, database, table);
  ddl.insert_columns = chosen_insert_columns(ddl, view.columns);
  if (ddl.insert_columns.empty()) throw Error(kNoInsertableColumns);
  std::vector<catalog::OrderKey> keys;
  if (view.sort) keys.push_back({view.sort->column, view.sort->desc});
  const std::optional<std::string> where =
      f.where_sql.empty() ? std::nullopt : std::optional<std::string>(f.where_sql);

  const std::string target =
      options.sql_table && has_non_space(*options.sql_table) ? *options.sql_table : table;
  // The rows go to the file as they are read, a batch of INSERT text at a
  // time; the header, which counts them, is put in front at the end.
  dump_text::DumpFile file(path);
  file.write(dump_text::script_prologue(conn.db_type));
  engines::TableDdl shown = ddl;
  shown.foreign_keys_sql.clear();
  shown.triggers_sql.clear();
  // A partitioned table holds no rows of its own: its script brings its
  // partitions, or the rows read through it would have nowhere to go.
  std::vector<std::pair<std::string, engines::TableDdl>> partitions;
  if (options.include_ddl) {
    for (const std::string& name : pg_partitions(conn, database, table)) {
      engines::TableDdl p = scripting::table_ddl(conn, database, name);
      p.foreign_keys_sql.clear();
      p.triggers_sql.clear();
      partitions.emplace_back(name, std::move(p));
    }
    if (!partitions.empty() && target != table)
      throw Error("The rows of " + table +
                  " are stored in its partitions, whose scripts name it: export its CREATE "
                  "script under its own name, or the rows alone.");
    file.write(dump_text::table_section_head(target, "", shown));
    for (const auto& [name, p] : partitions)
      file.write(dump_text::table_section_head(name, " (partition of " + table + ")", p));
  }
  dump_text::InsertTextBuilder insert(conn.db_type, target, ddl,
                                      dump_text::server_packet_bytes(conn, database));
  // The rows are formatted straight into the file's buffer, handed to its
  // writer between rows (the builder may rewrite the row it builds) and
  // inside a row of a large value, which it never rewrites.
  std::string& text = file.buffer();
  uint64_t rows = 0;
  const auto after_row = [&] {
    ++rows;
    file.filled();
  };
  bool by_place = false;
  if (records::is_mysql_family(conn.db_type)) {
    by_place = mysql_value_rows(conn, database, table, ddl, where, keys, f.params, insert, text,
                                after_row);
  } else {
    dump_text::stream_value_rows(
        conn, database,
        dump_text::dump_select_sql(conn.db_type, table, ddl, where, keys, std::nullopt, 0, database,
                                   false, false, true),
        f.params, insert, text, after_row, [&] { file.filled(); });
  }
  insert.finish(text);
  // Rows alone still need the session the values were written for.
  if (options.include_ddl) {
    file.write(dump_text::table_section_tail(conn.db_type, shown));
    for (const auto& [name, p] : partitions)
      file.write(dump_text::table_section_tail(conn.db_type, p));
  }
  file.write(options.include_ddl ? dump_text::script_tail(conn.db_type, "", "", "")
                                 : dump_text::script_epilogue(conn.db_type));
  std::string header = table_view_sql_header(table, database, rows, export_header_time());
  if (by_place) header += kPagesByPlaceNote;
  file.commit(header);
  ExportedRows out{rows, {}};
  if (by_place) out.warnings.push_back(pages_by_place_warning(table));
  return out;
}

namespace {

void csv_layout(ExportSink& sink, const std::vector<std::string>& columns, const RowSource& next) {
  std::string line;
  for (size_t i = 0; i < columns.size(); ++i)
    line += (i > 0 ? "," : "") + grid::csv_quote_field(columns[i]);
  sink.write(line + "\n");
  Row row;
  while (next(row)) {
    line.clear();
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += ",";
      // NULL is the empty field; the empty text is quoted apart from it.
      if (row[i]) line += row[i]->empty() ? std::string("\"\"") : grid::csv_quote_field(*row[i]);
    }
    line += "\n";
    sink.write(line);
  }
}

void json_layout(ExportSink& sink, const std::vector<std::string>& columns, const RowSource& next) {
  Row row;
  bool first = true;
  std::string text;
  while (next(row)) {
    // Members in byte order of their names; a repeated name keeps the later cell.
    std::map<std::string, const Cell*> members;
    static const Cell kNull;
    for (size_t i = 0; i < columns.size(); ++i)
      members[columns[i]] = i < row.size() ? &row[i] : &kNull;
    text = first ? "[\n" : ",\n";
    first = false;
    if (members.empty()) {
      text += "  {}";
    } else {
      text += "  {\n";
      bool first_member = true;
      for (const auto& [name, cell] : members) {
        if (!first_member) text += ",\n";
        first_member = false;
        text += "    ";
        core::append_json_string(text, name);
        text += ": ";
        if (*cell)
          core::append_json_string(text, **cell);
        else
          text += "null";
      }
      text += "\n  }";
    }
    sink.write(text);
  }
  sink.write(first ? "[]" : "\n]");
}

void xml_layout(ExportSink& sink, const std::vector<std::string>& columns, const RowSource& next) {
  std::vector<std::string> names;
  for (const std::string& c : columns) names.push_back(xml_element_name(c));
  sink.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n");
  Row row;
  std::string text;
  while (next(row)) {
    text = "  <row>\n";
    for (size_t i = 0; i < columns.size(); ++i) {
      const bool has = i < row.size() && row[i];
      if (has && !xml_carries(*row[i]))
        text +=
            "    <" + names[i] + " " + xml_base64_attribute() + ">" + core::base64_encode(*row[i]);
      else
        text += "    <" + names[i] + ">" + (has ? xml_escape_all(*row[i]) : std::string());
      text += "</" + names[i] + ">\n";
    }
    text += "  </row>\n";
    sink.write(text);
  }
  sink.write("</rows>");
}

}  // namespace

std::vector<std::string> export_table(const records::Connection& conn, const std::string& database,
                                      const std::string& table, const std::string& format,
                                      const std::filesystem::path& path) {
  ExportSpool spool;
  const ViewColumns cols =
      export_table_view_rows(TableView{conn, database, table, {}, {}, {}}, spool.cache());
  std::vector<std::string> warnings;
  if (cols.by_place) warnings.push_back(pages_by_place_warning(table));
  auto db =
      engines::sqlite::Database::open(spool.path().string(), engines::sqlite::OpenMode::read_only);
  engines::sqlite::Statement select =
      db->prepare("SELECT data FROM results ORDER BY " + std::string(query::kCacheOrder));
  RowSource next = [&](Row& row) {
    if (!select.step()) return false;
    row = query::parse_row_text(select.text(0));
    return true;
  };
  if (format == "xlsx" || format == "ods") {
    const std::vector<bool> numeric = numeric_flags(cols.types, cols.names.size());
    if (format == "xlsx")
      write_xlsx_file(path, cols.names, numeric, next);
    else
      write_ods_package(path, cols.names, numeric, next);
    return warnings;
  }
  ExportSink sink(path, "utf-8");
  if (format == "json")
    json_layout(sink, cols.names, next);
  else if (format == "xml")
    xml_layout(sink, cols.names, next);
  else
    csv_layout(sink, cols.names, next);
  sink.finish();
  return warnings;
}

}  // namespace quorsql::exports
