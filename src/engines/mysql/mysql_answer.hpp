// The rest of a text statement's answer on a MySQL-family connection, once
// its first result is read (mysql_real_query, or mysql_read_query_result
// after mysql_send_query): every result of it read and dropped, so the
// connection is ready for the next statement.
#pragma once

#include <cstdint>

#include <mysql.h>

namespace quorsql::engines::mysql {

// Returns the rows its results affected. Throws driver_error's Error on a
// failure in any of them.
uint64_t drain_answer(MYSQL* conn);

}  // namespace quorsql::engines::mysql
