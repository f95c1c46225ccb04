/*
 * Lists routines and triggers with one catalog statement per engine and leaves the shaping of rows
 * to the mappers. The connection overloads first settle the cases that need no session of this
 * kind, SQL Server and SQLite routines, and open a session for the rest. The session overloads
 * then choose the statement by engine, with the default branch standing for the MySQL family.
 */
#include "catalog/routines.hpp"

#include "catalog/databases.hpp"
#include "catalog/mssql_readers.hpp"
#include "catalog/row_mappers.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {

std::vector<FunctionInfo> list_functions(connections::Session& session,
                                         const std::string& database) {
  switch (session.engine()) {
    case DbType::postgres:
      // Sorting by type first puts FUNCTION rows ahead of PROCEDURE rows. Overloads are separate
      // rows here, so one name can appear several times.
      return pg_routine_rows(
          session.rows("SELECT routine_name, routine_type FROM "
                       "information_schema.routines WHERE routine_schema = "
                       "current_schema() ORDER BY routine_type, routine_name"));
    case DbType::sqlite:
      return {};
    default:
      // The schema is bound as a value, so the answer does not depend on which database the
      // session currently has selected.
      return mysql_routine_rows(
          session.rows("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM "
                       "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ? "
                       "ORDER BY ROUTINE_TYPE, ROUTINE_NAME",
                       {database}));
  }
}

std::vector<FunctionInfo> list_functions(const Connection& conn, const std::string& database) {
  switch (conn.db_type) {
    case DbType::sqlite:
      // Answered before open_session is reached, which is what keeps the file unopened. The
      // session overload gives the same empty list.
      return {};
    case DbType::mssql:
      return mssql_functions(conn, database);
    default:
      return list_functions(*open_session(conn, database), database);
  }
}

std::vector<std::string> list_triggers(connections::Session& session, const std::string& database) {
  // PostgreSQL is scoped by current_schema() and SQLite by its open file, so `database` matters
  // only in the default branch.
  switch (session.engine()) {
    case DbType::postgres:
      return first_cell_texts(
          session.rows("SELECT trigger_name FROM information_schema.triggers WHERE "
                       "trigger_schema = current_schema() ORDER BY trigger_name"));
    case DbType::sqlite:
      return first_cell_texts(
          session.rows("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"));
    default:
      // Named, not left to the session: a pooled session may have been
      // moved to another database by the user's own USE.
      return first_cell_names(
          session.rows("SHOW TRIGGERS FROM " + engines::quote_ident(DbType::mysql, database)));
  }
}

std::vector<std::string> list_triggers(const Connection& conn, const std::string& database) {
  if (conn.db_type == DbType::mssql) return mssql_trigger_names(conn, database);
  return list_triggers(*open_session(conn, database), database);
}

}  // namespace quorsql::catalog
