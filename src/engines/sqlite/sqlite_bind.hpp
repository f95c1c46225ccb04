// How a value given as text goes into a column of SQLite. Its own reader of
// number texts lands some 17-digit doubles on a neighbouring double, so
// where the column's affinity would make a number of the text, the text is
// read here exactly and bound as that number; every other text is bound as
// it is, for the affinity to treat as it would. Pure but for the binding;
// safe from any thread that owns the statement.
#pragma once

#include <string_view>

#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::engines::sqlite {

// A column's affinity, by SQLite's rules on its declared type, in SQLite's
// order: INT, then CHAR, CLOB or TEXT, then BLOB or no type, then REAL,
// FLOA or DOUB, else numeric.
enum class Affinity { integer, text, blob, real, numeric };
Affinity column_affinity(std::string_view declared_type);

// Binds `text` to placeholder `at` (from 1) as a column of `affinity` takes
// it: a decimal number (an optional minus sign, digits with an optional
// point, an optional exponent) as a 64-bit integer where it is a whole one
// that fits and the column is not REAL, else as the double nearest to it,
// for the integer, real and numeric affinities; anything else, and every
// text for the text and blob ones, as text. Throws Error for an index the
// statement lacks.
void bind_for_column(Statement& stmt, int at, std::string_view text, Affinity affinity);

}  // namespace quorsql::engines::sqlite
