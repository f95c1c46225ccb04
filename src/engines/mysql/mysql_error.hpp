// The one error text of the MySQL family's driver failures:
// "error returned from database: {errno} ({sqlstate}): {message}", so
// callers can test for numbers such as 1227 or 1295. Safe from any thread
// that owns the handles.
#pragma once

#include <string>

#include <mysql.h>

namespace quorsql::engines::mysql {

// The last failure of `stmt` when it has one, else of `conn`: a failure
// while rows stream in (an interrupted statement, a lost connection) is
// reported on the connection, not on the statement.
// REQUIRES: `conn` or `stmt` is given.
std::string error_text(MYSQL* conn, MYSQL_STMT* stmt = nullptr);

}  // namespace quorsql::engines::mysql
