// One statement's rows as text rows, on an SQLite database: `?`/`?n`
// placeholders bound as text; INTEGER cells as decimal text, REAL as
// SQLite's text, BLOB as its bytes, NULL as none. One thread.
#pragma once

#include <string_view>

#include "engines/sqlite/sqlite_db.hpp"
#include "engines/text_rows.hpp"

namespace quorsql::engines::sqlite {

// Throws Error with the driver's text.
TextRows text_rows(Database& db, std::string_view sql, const TextParams& params = {});

}  // namespace quorsql::engines::sqlite
