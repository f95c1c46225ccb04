#include "engines/mysql/mysql_error.hpp"

#include <fmt/format.h>

namespace quorsql::engines::mysql {

std::string error_text(MYSQL* conn, MYSQL_STMT* stmt) {
  if (stmt && (mysql_stmt_errno(stmt) != 0 || !conn || mysql_errno(conn) == 0))
    return fmt::format("error returned from database: {} ({}): {}", mysql_stmt_errno(stmt),
                       mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
  return fmt::format("error returned from database: {} ({}): {}", mysql_errno(conn),
                     mysql_sqlstate(conn), mysql_error(conn));
}

}  // namespace quorsql::engines::mysql
