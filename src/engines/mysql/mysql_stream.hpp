// Runs one row-returning MySQL-family statement and hands every row to a
// RowSink as it arrives; nothing but the current row is held. Uses the
// connection from one thread and leaves it ready for its next statement,
// also when it throws.
#pragma once

#include <string_view>

#include "engines/mysql/mysql_connection.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::engines::mysql {

// Through the prepared-statement protocol; when the server refuses that
// protocol for this statement (error 1295) before any row, once more through
// the text protocol. Throws Error with the driver's text.
void stream_mysql_rows(Connection& conn, std::string_view sql, RowSink& out);

}  // namespace quorsql::engines::mysql
