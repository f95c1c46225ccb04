// Reading one column of a MySQL-family result row as text, for the
// features that read catalog and listing rows by position. Pure function
// of the row; safe from the thread that owns the row.
#pragma once

#include <string>

#include "engines/mysql/mysql_row.hpp"

namespace quorsql::engines::mysql {

// The text of a character column; the bytes of a binary string column
// (BINARY, VARBINARY, the BLOBs) decoded as UTF-8 with U+FFFD for invalid
// sequences; the empty text for NULL, for numeric, date and time columns
// and for a position past the last column. Never fails.
std::string mysql_row_string(const Row& row, size_t i);

}  // namespace quorsql::engines::mysql
