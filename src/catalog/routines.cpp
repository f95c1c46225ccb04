#include "catalog/routines.hpp"

#include "catalog/databases.hpp"
#include "catalog/mssql_readers.hpp"
#include "catalog/row_mappers.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {

std::vector<FunctionInfo> list_functions(const Connection& conn, const std::string& database) {
  switch (conn.db_type) {
    case DbType::postgres:
      return pg_routine_rows(pg_rows(conn, database,
                                     "SELECT routine_name, routine_type FROM "
                                     "information_schema.routines WHERE routine_schema = "
                                     "current_schema() ORDER BY routine_type, routine_name"));
    case DbType::sqlite:
      return {};
    case DbType::mssql:
      return mssql_functions(conn, database);
    default:
      return mysql_routine_rows(mysql_rows(conn, database,
                                           "SELECT ROUTINE_NAME, ROUTINE_TYPE FROM "
                                           "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ? "
                                           "ORDER BY ROUTINE_TYPE, ROUTINE_NAME",
                                           {database}));
  }
}

std::vector<std::string> list_triggers(const Connection& conn, const std::string& database) {
  switch (conn.db_type) {
    case DbType::postgres:
      return first_cell_texts(pg_rows(conn, database,
                                      "SELECT trigger_name FROM information_schema.triggers WHERE "
                                      "trigger_schema = current_schema() ORDER BY trigger_name"));
    case DbType::sqlite: {
      const auto db = open_session(conn, "");
      return first_cell_texts(
          db->rows("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"));
    }
    case DbType::mssql:
      return mssql_trigger_names(conn, database);
    default:
      // Named, not left to the session: a pooled session may have been
      // moved to another database by the user's own USE.
      return first_cell_names(mysql_rows(
          conn, database, "SHOW TRIGGERS FROM " + engines::quote_ident(DbType::mysql, database)));
  }
}

}  // namespace quorsql::catalog
