#include "catalog/databases.hpp"

#include "catalog/sources.hpp"
#include "engines/mssql/mssql_catalog.hpp"

namespace quorsql::catalog {

std::vector<std::string> first_cell_names(const TextRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows.rows)
    if (const TextCell& c = cell_at(r, 0); c && !c->empty()) out.push_back(*c);
  return out;
}

std::vector<std::string> first_cell_texts(const TextRows& rows) {
  std::vector<std::string> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) out.push_back(text_at(r, 0));
  return out;
}

std::vector<std::string> list_databases(const Connection& conn) {
  switch (conn.db_type) {
    case DbType::postgres:
      return first_cell_texts(
          pg_rows(conn, "postgres", "SELECT datname FROM pg_database WHERE datistemplate = false"));
    case DbType::sqlite:
      return {"main"};
    case DbType::mssql:
      return engines::mssql::mssql_list_databases(conn);
    default:
      return first_cell_names(mysql_rows(
          conn, "", "SELECT schema_name FROM information_schema.schemata ORDER BY schema_name"));
  }
}

}  // namespace quorsql::catalog
