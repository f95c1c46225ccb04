/*
 * Turns a Connector/C failure, or one known only by its parts, into the same Error: driver_error
 * picks the handle to read and passes its number, state and message to server_error, which builds
 * the text.
 */
#include "engines/mysql/mysql_error.hpp"

#include <fmt/core.h>

namespace quorsql::engines::mysql {

Error driver_error(MYSQL* conn, MYSQL_STMT* stmt) {
  unsigned code = 0;
  const char* state = "";
  const char* message = "";
  // With no error on either handle the statement is still read, giving code 0. A null `conn` is
  // tested before mysql_errno(conn), so a statement alone is enough.
  if (stmt && (mysql_stmt_errno(stmt) != 0 || !conn || mysql_errno(conn) == 0)) {
    code = mysql_stmt_errno(stmt);
    state = mysql_stmt_sqlstate(stmt);
    message = mysql_stmt_error(stmt);
  } else {
    code = mysql_errno(conn);
    state = mysql_sqlstate(conn);
    message = mysql_error(conn);
  }
  return server_error(code, state, message);
}

Error server_error(unsigned code, std::string_view sqlstate, std::string_view message) {
  const std::string text =
      sqlstate.empty()
          ? fmt::format("error returned from database: {}: {}", code, message)
          : fmt::format("error returned from database: {} ({}): {}", code, sqlstate, message);
  return Error(ErrorKind::mysql, text, static_cast<int>(code), sqlstate);
}

std::string error_text(MYSQL* conn, MYSQL_STMT* stmt) { return driver_error(conn, stmt).text(); }

}  // namespace quorsql::engines::mysql
