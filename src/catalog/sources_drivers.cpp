/*
 * Forwards a catalog statement and its bound values to the text reader of the matching engine, on
 * a connection the caller already holds; nothing is opened or closed here.
 */
#include "catalog/sources_drivers.hpp"

#include "engines/mysql/mysql_text_statement.hpp"
#include "engines/postgres/pg_text_rows.hpp"
#include "engines/sqlite/sqlite_text_rows.hpp"

namespace quorsql::catalog {

TextRows mysql_text_rows(engines::mysql::Connection& conn, std::string_view sql,
                         const Params& params) {
  // Only the rows of the statement's result are passed on.
  return engines::mysql::run_text_statement(conn, sql, params).rows;
}

TextRows pg_text_rows(engines::postgres::Connection& conn, std::string_view sql,
                      const Params& params) {
  return engines::postgres::text_rows(conn, sql, params);
}

TextRows sqlite_text_rows(engines::sqlite::Database& db, std::string_view sql,
                          const Params& params) {
  return engines::sqlite::text_rows(db, sql, params);
}

}  // namespace quorsql::catalog
