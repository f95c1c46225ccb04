// Display text and INSERT literal of one MySQL/MariaDB cell. Both read the
// server's text form of the value, so nothing is lost on the way: fractional
// seconds, TIME beyond 24 hours, zero dates and exact decimals come out as
// the server wrote them. Pure functions of the row; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/mysql/mysql_row.hpp"
#include "engines/mysql/mysql_types.hpp"

namespace quorsql::engines::mysql {

// The display text of cell `i`; nullopt for SQL NULL or a value no reading
// accepts. Binary values that are not UTF-8 show as "<binary {n} bytes>".
// REQUIRES: i < row.size().
std::optional<std::string> mysql_cell_text(const Row& row, size_t i);

// The cell as an SQL literal for an INSERT: NULL, a bare number, X'..' for
// binary columns, else a quoted string escaped by mysql_quote_literal.
// REQUIRES: i < row.size().
std::string mysql_cell_literal(const Row& row, size_t i);
// The same literal appended to `out`, for writers that stream many cells.
// REQUIRES: i < row.size().
void append_mysql_cell_literal(std::string& out, const Row& row, size_t i);

}  // namespace quorsql::engines::mysql
