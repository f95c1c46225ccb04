#include "catalog/sequences.hpp"

#include "catalog/databases.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {

std::vector<std::string> list_sequences(connections::Session& session,
                                        const std::string& database) {
  if (!is_mysql_family(session.engine())) return {};
  // Named, not left to the session: a pooled session may have been moved
  // to another database by the user's own USE.
  return first_cell_names(session.rows("SHOW FULL TABLES FROM " +
                                       engines::quote_ident(DbType::mysql, database) +
                                       " WHERE Table_type = 'SEQUENCE'"));
}

std::vector<std::string> list_sequences(const Connection& conn, const std::string& database) {
  if (!is_mysql_family(conn.db_type)) return {};
  return list_sequences(*open_session(conn, database), database);
}

}  // namespace quorsql::catalog
