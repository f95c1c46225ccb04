// Runs one row-returning MySQL-family statement and hands every row to a
// RowSink as it arrives; nothing but the current row is held, or, for a
// sink that takes its rows on any thread, a few batches of rows that a
// thread of the stream's own turns into cells while the calling thread
// reads on. Uses the connection from the calling thread and leaves it ready
// for its next statement, also when it throws.
#pragma once

#include <span>
#include <string_view>

#include "engines/mysql/mysql_connection.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::engines::mysql {

// Hands the columns' names and type names to `out`.
void name_mysql_columns(std::span<const Column> columns, RowSink& out);
// Hands one row to `out` (naming the columns first when it has none yet),
// each cell as mysql_cell_text with the sink's BytesText.
void spool_mysql_row(const Row& row, RowSink& out);

// Whether a result without rows still hands its columns to the sink.
enum class EmptyResult { no_columns, columns };

// Through the prepared-statement protocol; when the server refuses that
// protocol for this statement (error 1295) before any row, once more through
// the text protocol. Answers whether the server sent a result set (its
// column count) and, without one, the rows affected. Throws Error with the
// driver's text.
StatementAnswer stream_mysql_rows(Connection& conn, std::string_view sql, RowSink& out);

// The same with `params` bound to the "?" placeholders as text (none as
// NULL). The text protocol cannot bind, so with values a statement without
// a prepared form fails with the server's error 1295. With
// EmptyResult::columns a result without rows names its columns too.
StatementAnswer stream_mysql_rows(Connection& conn, std::string_view sql, const TextParams& params,
                                  RowSink& out, EmptyResult empty = EmptyResult::no_columns);

}  // namespace quorsql::engines::mysql
