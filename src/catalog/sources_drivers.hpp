// One catalog statement with bound text values on an engine connection,
// every row read as text: for a read that holds its own engine connection.
// A connection is used by one thread at a time.
#pragma once

#include <string_view>

#include "catalog/sources.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::catalog {

// `?` placeholders, bound as strings (NULL for none); cells decoded as
// UTF-8 with invalid bytes replaced. Without values the text protocol runs,
// which every SHOW statement speaks.
TextRows mysql_text_rows(engines::mysql::Connection& conn, std::string_view sql,
                         const Params& params);
// `$n` placeholders bound as untyped text; the server's text form of each cell.
TextRows pg_text_rows(engines::postgres::Connection& conn, std::string_view sql,
                      const Params& params);
// `?`/`?n` placeholders; INTEGER cells as decimal text, REAL as SQLite's text.
TextRows sqlite_text_rows(engines::sqlite::Database& db, std::string_view sql,
                          const Params& params);

}  // namespace quorsql::catalog
