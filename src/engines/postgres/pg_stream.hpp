// Statements through PostgreSQL's extended protocol (one unnamed prepared
// statement, so a text holds one statement). Each function uses the
// connection it is given from one thread and leaves it ready for its next
// statement, also when it throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/postgres/pg_connection.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::engines::postgres {

// Hands every row to `out` as it arrives, in single-row mode, so nothing but
// the current row is held. Answers what the server's result status says: a
// result set (PGRES_TUPLES_OK), or a command and the rows PQcmdTuples
// counts. Throws Error with the driver's text.
StatementAnswer stream_pg_rows(Connection& conn, std::string_view sql, RowSink& out);

// The name of a type the server defines (enum, domain, composite, or an
// array of one, as "name[]"), read from pg_type; the OID as text when the
// server does not know it. Throws Error with the driver's text.
std::string pg_user_type_name(Connection& conn, uint32_t oid);

// Per result column, the table and column the server ties it to: the
// table's OID and column number from the result's description (PQftable,
// PQftablecol; 0 for an expression), resolved to schema, table and column
// names in one catalog read. Throws Error with the driver's text.
std::vector<std::optional<ColumnOrigin>> pg_column_origins(
    Connection& conn, const std::vector<std::pair<uint32_t, int>>& table_columns);
// The table OID and column number of each column of `result`.
std::vector<std::pair<uint32_t, int>> pg_result_table_columns(const PGresult* result);

// Runs one statement and drops any rows it answers. Throws Error with the
// driver's text.
void pg_execute_prepared(Connection& conn, std::string_view sql);

// "SELECT pg_cancel_backend($1)" with `pid` bound; whether a backend was
// signalled is not read. Throws Error with the driver's text.
void pg_cancel_backend(Connection& conn, int32_t pid);

}  // namespace quorsql::engines::postgres
