// The one error of the MySQL family's driver failures: its text is
// "error returned from database: {errno} ({sqlstate}): {message}", and the
// Error carries the number and SQLSTATE (ErrorKind::mysql), so callers test
// is_mysql_error(e, 1227) instead of searching the text. Safe from any
// thread that owns the handles.
#pragma once

#include <string>
#include <string_view>

#include <mysql.h>

#include "core/error.hpp"

namespace quorsql::engines::mysql {

// The last failure of `stmt` when it has one, else of `conn`: a failure
// while rows stream in (an interrupted statement, a lost connection) is
// reported on the connection, not on the statement.
// REQUIRES: `conn` or `stmt` is given.
Error driver_error(MYSQL* conn, MYSQL_STMT* stmt = nullptr);

// The same Error for a server failure known only by its parts, as the HTTP
// tunnel's endpoint reports them; an empty `sqlstate` (an older endpoint)
// is left out of the text.
Error server_error(unsigned code, std::string_view sqlstate, std::string_view message);

// The text of driver_error(conn, stmt).
std::string error_text(MYSQL* conn, MYSQL_STMT* stmt = nullptr);

}  // namespace quorsql::engines::mysql
