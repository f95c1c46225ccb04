/*
 * Reads the character set and collation of one database with the statements of its engine and
 * fills one record. The connection overload chooses which database to connect to, then passes the
 * session to the other overload, which chooses the reader by the session's engine. SQL Server
 * leaves that path early and goes to its own reader. The MySQL reader runs three statements and
 * merges the last two in memory, while the PostgreSQL and SQLite readers need one statement and
 * leave the table list empty.
 */
#include "catalog/properties.hpp"

#include <unordered_map>

#include "catalog/mssql_readers.hpp"
#include "catalog/row_mappers.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"

namespace quorsql::catalog {
namespace {

[[noreturn]] void not_found(const std::string& database) {
  throw Error::format("Database '{}' not found", database);
}

records::DatabaseProperties mysql_properties(connections::Session& session,
                                             const std::string& database) {
  const Params by_name{database};
  const TextRows schema = session.rows(
      "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME "
      "FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
      by_name);
  // The catalog answers an unknown schema with no rows rather than an error, so this test has to
  // come before rows[0] is read below. It also spares the two larger reads.
  if (schema.rows.empty()) not_found(database);
  const TextRows tables = session.rows(
      "SELECT TABLE_NAME, TABLE_COLLATION FROM "
      "information_schema.TABLES WHERE TABLE_SCHEMA = ? AND "
      "TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED') ORDER BY "
      "TABLE_NAME",
      by_name);
  // This result also holds the columns of views, since COLUMNS does not tell them apart. Their
  // rows find no entry in the table list and fall out in the merge.
  const TextRows columns = session.rows(
      "SELECT TABLE_NAME, COLLATION_NAME FROM "
      "information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND "
      "COLLATION_NAME IS NOT NULL",
      by_name);
  records::DatabaseProperties out;
  out.name = database;
  out.charset = text_at(schema.rows[0], 0);
  out.collation = text_at(schema.rows[0], 1);
  out.editable = true;
  out.tables = tables_with_column_collations(tables.rows, columns.rows);
  return out;
}

records::DatabaseProperties pg_properties(connections::Session& session,
                                          const std::string& database) {
  // pg_database is shared by the whole server, so the row for `database` can be read while
  // connected to another database.
  const TextRows rows = session.rows(
      "SELECT pg_encoding_to_char(encoding), datcollate::text FROM "
      "pg_database WHERE datname = $1",
      {database});
  if (rows.rows.empty()) not_found(database);
  records::DatabaseProperties out;
  out.name = database;
  out.charset = text_at(rows.rows[0], 0);
  out.collation = text_at(rows.rows[0], 1);
  return out;
}

records::DatabaseProperties sqlite_properties(connections::Session& session,
                                              const std::string& database) {
  const TextRows rows = session.rows("PRAGMA encoding");
  records::DatabaseProperties out;
  out.name = database;
  out.charset = rows.rows.empty() ? std::string() : text_at(rows.rows[0], 0);
  // BINARY is what SQLite uses for a column that declares no collation; a column with its own
  // COLLATE clause is not reflected here.
  out.collation = "BINARY";
  return out;
}

}  // namespace

std::vector<records::TableCollationInfo> tables_with_column_collations(
    const std::vector<TextRow>& table_rows, const std::vector<TextRow>& column_rows) {
  std::vector<records::TableCollationInfo> out = table_collation_entries(table_rows);
  // Positions by name, so the column pass costs one lookup per column.
  std::unordered_map<std::string_view, size_t> by_name;
  by_name.reserve(out.size());
  // The keys are views into the names held by `out`, so `out` must not grow or be reordered while
  // the map is in use. The loop below only appends to the inner lists. If a name came twice,
  // emplace would keep the first position.
  for (size_t i = 0; i < out.size(); ++i) by_name.emplace(out[i].name, i);
  for (const auto& r : column_rows) {
    auto it = by_name.find(text_at(r, 0));
    // With tables a and b, the column rows (b, utf8mb4_bin) and (v, utf8mb4_bin) add one collation
    // to b and skip v. Repeats are kept: two columns of the same collation give two entries.
    if (it != by_name.end()) out[it->second].column_collations.push_back(text_at(r, 1));
  }
  return out;
}

records::DatabaseProperties get_database_properties(connections::Session& session,
                                                    const std::string& database) {
  // The default branch stands for the MySQL family. SQL Server connections are diverted in the
  // connection overload and do not come through here.
  switch (session.engine()) {
    case DbType::postgres:
      return pg_properties(session, database);
    case DbType::sqlite:
      return sqlite_properties(session, database);
    default:
      return mysql_properties(session, database);
  }
}

records::DatabaseProperties get_database_properties(const Connection& conn,
                                                    const std::string& database) {
  switch (conn.db_type) {
    case DbType::postgres:
      // The object returned by open_session lives until the end of the full return statement, so
      // the session stays held while the reader runs.
      return get_database_properties(*open_session(conn, "postgres"), database);
    case DbType::mssql:
      return mssql_database_properties(conn, database);
    default:
      // The MySQL family reads the catalog without a database of its own;
      // SQLite opens the profile's file.
      return get_database_properties(*open_session(conn, ""), database);
  }
}

}  // namespace quorsql::catalog
