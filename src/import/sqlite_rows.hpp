// How the import's rows go into an SQLite table: per requested column, by
// its declared type, a value in the file's hex form of a byte column as
// those bytes and a number as the number it writes (SQLite's own reading of
// a number's text may miss it by a unit in the last place). Used by one
// thread at a time with the session it reads.
#pragma once

#include <string>
#include <vector>

#include "connections/session.hpp"
#include "engines/sqlite/sqlite_bind.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "import/row_statements.hpp"

namespace quorsql::import {

struct SqliteColumn {
  bool bytes = false;
  engines::sqlite::Affinity affinity = engines::sqlite::Affinity::text;
};
using SqliteColumns = std::vector<SqliteColumn>;

// The columns of `table` named in `columns`, matched without regard to
// ASCII case; a name the table lacks is taken as text. Throws the
// session's error.
SqliteColumns sqlite_columns(connections::Session& session, const std::string& table,
                             const std::vector<std::string>& columns);

// Binds one row's cells to placeholders 1..n in order (none: NULL).
void bind_sqlite_row(engines::sqlite::Statement& stmt, const ImportRow& row,
                     const SqliteColumns& columns);

}  // namespace quorsql::import
