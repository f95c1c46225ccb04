// Runs the first statement of an SQLite text and hands every row to a
// RowSink as it is stepped. Uses the database from one thread.
#pragma once

#include <string_view>

#include "engines/row_sink.hpp"
#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::engines::sqlite {

// Answers whether the statement has result columns (sqlite3_column_count of
// the prepared statement) and, when it has none, the rows it changed.
// Throws Error with the driver's text.
StatementAnswer stream_sqlite_rows(Database& db, std::string_view sql, RowSink& out);
// The same with `params` bound to the placeholders in order, as text (none
// as NULL).
StatementAnswer stream_sqlite_rows(Database& db, std::string_view sql, const TextParams& params,
                                   RowSink& out);

}  // namespace quorsql::engines::sqlite
