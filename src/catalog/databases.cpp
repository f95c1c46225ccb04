/*
 * Lists a server's databases, with the engine deciding the query and how its rows become names.
 * The Connection overload answers SQLite and SQL Server itself and opens a session for the others,
 * which the session overload then reads.
 */
#include "catalog/databases.hpp"

#include "catalog/sources.hpp"
#include "connections/session.hpp"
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

std::vector<std::string> list_databases(connections::Session& session) {
  switch (session.engine()) {
    case DbType::postgres:
      // There is no ORDER BY here, so PostgreSQL names keep the order the server returns.
      return first_cell_texts(
          session.rows("SELECT datname FROM pg_database WHERE datistemplate = false"));
    case DbType::sqlite:
      return {"main"};
    default:
      return first_cell_names(
          session.rows("SELECT schema_name FROM information_schema.schemata ORDER BY schema_name"));
  }
}

std::vector<std::string> list_databases(const Connection& conn) {
  switch (conn.db_type) {
    case DbType::postgres:
      // A PostgreSQL session is bound to one database, but pg_database is shared by the whole
      // cluster, so one fixed database is enough to see them all.
      return list_databases(*open_session(conn, "postgres"));
    case DbType::sqlite:
      return {"main"};
    case DbType::mssql:
      return engines::mssql::mssql_list_databases(conn);
    default:
      return list_databases(*open_session(conn, ""));
  }
}

}  // namespace quorsql::catalog
