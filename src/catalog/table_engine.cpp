/*
 * Looks up a table's storage engine in information_schema and answers whether it is InnoDB; the
 * profile form opens a session and runs the session form on it.
 */
#include "catalog/table_engine.hpp"

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"

namespace quorsql::catalog {

bool mysql_table_rolls_back(connections::Session& session, const std::string& database,
                            const std::string& table) {
  // NULLIF turns an empty database name into NULL, so COALESCE falls back to the session's current
  // database.
  const auto rows = session.rows(
      "SELECT ENGINE FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ?",
      {database, table});
  return !rows.rows.empty() && core::iequals_ascii(text_at(rows.rows[0], 0), "InnoDB");
}

bool mysql_table_rolls_back(const records::Connection& conn, const std::string& database,
                            const std::string& table) {
  return mysql_table_rolls_back(*open_session(conn, database), database, table);
}

}  // namespace quorsql::catalog
