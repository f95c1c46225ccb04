// One catalog statement with bound text values on a raw driver handle,
// every row read as text. Used by sources.cpp; exposed for its tests.
// A handle is used by one thread at a time.
#pragma once

#include <string_view>

#include <libpq-fe.h>
#include <mysql.h>

#include "catalog/sources.hpp"
#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::catalog {

// `?` placeholders, bound as strings (NULL for none); cells decoded as
// UTF-8 with invalid bytes replaced.
TextRows mysql_text_rows(MYSQL* conn, std::string_view sql, const Params& params);
// `$n` placeholders bound as untyped text; the server's text form of each cell.
TextRows pg_text_rows(PGconn* conn, std::string_view sql, const Params& params);
// `?`/`?n` placeholders; INTEGER cells as decimal text, REAL as SQLite's text.
TextRows sqlite_text_rows(engines::sqlite::Database& db, std::string_view sql,
                          const Params& params);

}  // namespace quorsql::catalog
