// Display texts of SQLite result cells, decided by the value actually
// stored (one column may mix texts and numbers). Pure functions of the
// statement's current row; safe from the thread that owns the statement.
#pragma once

#include <optional>
#include <string>

#include "engines/row_sink.hpp"
#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::engines::sqlite {

// Text as it is, integers in decimal, reals as their shortest plain text
// (3.0 gives "3", NaN/inf/-inf), BLOBs as their text when they are valid
// UTF-8, else "<binary {n} bytes>" (with BytesText::hex always "0x" and
// their hex digits); nullopt for NULL.
std::optional<std::string> sqlite_cell_text(const Statement& row, int i,
                                            BytesText bytes = BytesText::text_when_utf8);
// The byte count of a cell that sqlite_cell_text shows as "<binary {n}
// bytes>", else none: for a sink that marks such cells.
std::optional<size_t> sqlite_cell_size_shown(const Statement& row, int i, BytesText bytes);

// The type name of column `i`: from its declared type (INTEGER, BOOLEAN,
// DATE, TIME, DATETIME, TEXT, BLOB, REAL, NUMERIC) or, for an expression
// without one, from the storage class of the current row's value (NULL,
// INTEGER, REAL, TEXT, BLOB).
std::string sqlite_column_type_name(const Statement& row, int i);

}  // namespace quorsql::engines::sqlite
