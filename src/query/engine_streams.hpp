// Runs one row-returning statement on an engine connection and hands every
// row to a Spooler as it arrives; nothing but the current row is held.
// Each function uses the connection it is given from one thread and leaves
// it ready for its next statement, also when it throws.
#pragma once

#include <cstdint>
#include <string_view>

#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "query/spooler.hpp"

namespace quorsql::query {

// Through the prepared-statement protocol; when the server refuses that
// protocol for this statement (error 1295) before any row, once more through
// the text protocol. Throws Error with the driver's text.
void stream_mysql_rows(engines::mysql::Connection& conn, std::string_view sql, Spooler& out);

// Through the extended protocol (one unnamed prepared statement, so a text
// holds one statement) in single-row mode. Throws Error with the driver's text.
void stream_pg_rows(engines::postgres::Connection& conn, std::string_view sql, Spooler& out);

// Runs one statement through the extended protocol and drops any rows it
// answers. Throws Error with the driver's text.
void pg_execute_prepared(engines::postgres::Connection& conn, std::string_view sql);

// "SELECT pg_cancel_backend($1)" with `pid` bound; whether a backend was
// signalled is not read. Throws Error with the driver's text.
void pg_cancel_backend(engines::postgres::Connection& conn, int32_t pid);

// The first statement of `sql`, stepped row by row. Throws Error with the
// driver's text.
void stream_sqlite_rows(engines::sqlite::Database& db, std::string_view sql, Spooler& out);

}  // namespace quorsql::query
