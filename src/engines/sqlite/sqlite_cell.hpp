// The INSERT literal of one SQLite cell, by its storage class. Pure function
// of the statement's current row; safe from any thread that owns the
// statement.
#pragma once

#include <string>

#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::engines::sqlite {

// NULL, decimal integers, plain-notation reals, text as
// sqlite_quote_literal writes it, X'..' for blobs. REQUIRES: the statement
// is on a row and i < column_count().
std::string sqlite_value_literal(const Statement& row, int i);

}  // namespace quorsql::engines::sqlite
