#include "scripting/table_ddl.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/mssql/mssql_catalog.hpp"

namespace quorsql::scripting {
namespace {

using records::DbType;

// The cell of `column` in the current row, when the result has it and the
// value has the wanted storage class.
std::optional<std::string> text_column(const engines::sqlite::Statement& s,
                                       const std::string& column) {
  for (int i = 0; i < s.column_count(); ++i)
    if (s.column_name(i) == column && s.storage_class(i) == SQLITE_TEXT)
      return std::string(s.text(i));
  return std::nullopt;
}

// The integer twin of text_column: a missing column and a value of another storage class both give
// none, and the caller supplies the default.
std::optional<int64_t> int_column(const engines::sqlite::Statement& s, const std::string& column) {
  for (int i = 0; i < s.column_count(); ++i)
    if (s.column_name(i) == column && s.storage_class(i) == SQLITE_INTEGER) return s.int64(i);
  return std::nullopt;
}

}  // namespace

TableDdl table_ddl(const records::Connection& conn, const std::string& database,
                   const std::string& table) {
  switch (conn.db_type) {
    case DbType::mysql:
    case DbType::mariadb:
      return mysql_table_ddl(conn, database, table);
    case DbType::postgres:
      return pg_table_ddl(conn, database, table);
    case DbType::sqlite:
      return sqlite_table_ddl(conn, table);
    case DbType::mssql:
      return engines::mssql::mssql_table_script(conn, database, table);
  }
  throw Error("Unknown database type");
}

TableDdl sqlite_table_ddl(const records::Connection& conn, const std::string& table) {
  connections::ScopedSqliteLease lease(conn);
  engines::sqlite::Database& db = *lease;
  const std::string q = dump_text::dump_quote_qualified(conn.db_type, table);

  auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
  stmt.bind_text(1, table);
  if (!stmt.step()) throw Error::format("Table '{}' not found", table);
  const std::string create(stmt.text(0));

  TableDdl d;
  std::vector<std::pair<int64_t, std::string>> keys;
  auto info = db.prepare("PRAGMA table_xinfo(" + q + ")");
  while (info.step()) {
    const std::string name = text_column(info, "name").value_or("");
    const int64_t hidden = int_column(info, "hidden").value_or(0);
    // pk is the column's place in the primary key counted from 1, and 0 outside it. For columns a,
    // b with PRIMARY KEY (b, a) the rows give (2, a) and (1, b), which the sort below turns into
    // b, a.
    if (const auto pk = int_column(info, "pk"); pk && *pk > 0) keys.emplace_back(*pk, name);
    // Generated columns have a nonzero `hidden` and refuse an INSERT, so they are left out of the
    // list.
    if (hidden == 0) d.insert_columns.push_back(name);
  }
  std::sort(keys.begin(), keys.end());
  for (auto& [pos, name] : keys) d.pk_columns.push_back(std::move(name));

  std::vector<std::string> indexes;
  // The indexes SQLite makes itself for UNIQUE and PRIMARY KEY have a NULL sql; the table's CREATE
  // brings them back, so they are not scripted.
  auto idx = db.prepare(
      "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL "
      "ORDER BY name");
  idx.bind_text(1, table);
  while (idx.step()) indexes.emplace_back(idx.text(0));

  std::vector<std::pair<std::string, std::string>> triggers;
  auto trg = db.prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? AND sql IS "
      "NOT NULL ORDER BY name");
  trg.bind_text(1, table);
  while (trg.step()) triggers.emplace_back(std::string(trg.text(0)), std::string(trg.text(1)));

  // The stored text carries no closing semicolon, so one is added in both forms.
  d.drop_create_sql = "DROP TABLE IF EXISTS " + q + ";\n\n" + create + ";\n";
  d.create_sql = create + ";\n";
  d.post_data_sql = dump_text::join_statements_sql(indexes);
  d.triggers_sql = dump_text::drop_and_create_triggers_sql(triggers, conn);
  return d;
}

}  // namespace quorsql::scripting
