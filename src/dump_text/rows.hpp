// The row readers of dumps, exports and the MySQL-family scripts: catalog
// rows as text through the one MySQL-family session (pool or HTTP tunnel),
// and rows of any engine written as SQL values. Each call takes what it
// needs from the pools (or opens its own client) and keeps nothing;
// callable from any worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "dump_text/definition_retarget.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "records/connection.hpp"

namespace quorsql::dump_text {

using TextRows = std::vector<std::vector<std::string>>;

// Runs one statement on the session and answers every row as texts (NULL
// reading as ""), `binds` taking the "?" markers in order. Throws the
// driver's, the pool's or the tunnel's error text unchanged.
TextRows mysql_query_rows(connections::MysqlSession& session, std::string_view sql,
                          const std::vector<std::string>& binds);
// The same on a session of the profile and `database` taken for the call.
TextRows mysql_query_rows(const records::Connection& conn, const std::string& database,
                          std::string_view sql, const std::vector<std::string>& binds);

// What `database` holds by name (definition_retarget.hpp), read from
// information_schema on the session; a server whose events cannot be read
// answers none of them. Throws the driver's or the tunnel's text.
DatabaseNames mysql_database_names(connections::MysqlSession& session, const std::string& database);
DatabaseNames mysql_database_names(const records::Connection& conn, const std::string& database);

// The first column of each row as text ("" for NULL).
std::vector<std::string> pg_rows_first_strings(const engines::postgres::Result& rows);

// (table, parent) for every partition and inheriting table of the current
// schema whose parent is there too: a script creates the parent first.
std::vector<std::pair<std::string, std::string>> pg_table_parents(engines::postgres::Connection& c);

// Runs one SELECT on the profile's engine and answers every row with each
// cell written as an SQL value of that engine (NULL, numbers, quoted text,
// binary literals). MySQL family through the tunnel or its pool, PostgreSQL
// on its pool, SQLite on a pool of the call, SQL Server on a client of the
// call. Throws the engine's error text unchanged.
std::vector<ValueRow> fetch_rows_any_engine(const records::Connection& conn,
                                            const std::string& database, const std::string& sql,
                                            const std::vector<std::string>& params);

// Runs one SELECT as fetch_rows_any_engine does, but hands each row to
// `insert` (which writes it into `text`) as it is read and calls
// `after_row`, so only the current row is held: the MySQL family through
// its session (over the HTTP tunnel the rows of one request, and a result
// the endpoint cut short fails), PostgreSQL on its pool, SQLite on a pool
// of the call; SQL Server reads its one complete result first. Throws the
// engine's error text. PostgreSQL reads the rows in the binary format, so
// `sql` must read text and bytea columns alone, as dump_select_sql does;
// a row of a large bytea is handed out of `text` to `spill` while it is
// written, when one is given (InsertTextBuilder::add_cells_spilling).
void stream_value_rows(const records::Connection& conn, const std::string& database,
                       const std::string& sql, const std::vector<std::string>& params,
                       InsertTextBuilder& insert, std::string& text,
                       const std::function<void()>& after_row,
                       const std::function<void()>& spill = {});

// Each row of `reader`, read by query_binary from a SELECT of
// dump_select_sql with raw_bytes, handed to `insert` as stream_value_rows
// does.
void write_pg_binary_rows(engines::postgres::RowReader reader, InsertTextBuilder& insert,
                          std::string& text, const std::function<void()>& after_row,
                          const std::function<void()>& spill);

// The columns of a MariaDB system-versioned table that say when each
// version of a row began and ended (row_start and row_end when the table
// names none of its own). The history a table keeps is copied with them,
// under system_versioning_insert_history.
struct SystemPeriod {
  std::string start, end;
};
// The table's period when it is system-versioned; none for any other
// table, and on other engines. Throws the session's error text.
std::optional<SystemPeriod> mysql_system_period(const records::Connection& conn,
                                                const std::string& database,
                                                const std::string& table);
// The record with the period's columns after its insert columns.
TableDdl with_period_columns(const TableDdl& ddl, const SystemPeriod& period);

// Takes each row of a MySQL-family read with the writer of its cells' SQL
// literals (made once per result). Both are valid for the call.
using MysqlLiteralRow = std::function<void(const engines::mysql::MysqlLiteralWriter& literal,
                                           const engines::mysql::Row& row)>;

// Every row of a MySQL-family table through the session, each handed to
// `on_row` as it is read (MysqlSession::read_table: one read on the pool
// road, pages ordered by the table's key, or its insert columns without
// one, over the HTTP tunnel; each page after the last key read where
// mysql_pages_by_key holds, else by place). Answers the rows read. Throws "`table`: "
// and the session's error text, its kind and code kept; what `on_row`
// throws passes unchanged.
// With `history` (see mysql_system_period) every version of every row, the
// period's columns after the insert columns, as a dump keeps them.
uint64_t mysql_table_literal_rows(connections::MysqlSession& session, const std::string& table,
                                  const TableDdl& ddl, const MysqlLiteralRow& on_row,
                                  const std::optional<SystemPeriod>& history = std::nullopt);

// Whether the pages of mysql_table_literal_rows go on after the last key
// read, given the `columns` of its result (those of `ddl`, with the
// period's after them for `history`): the table has a key, and with its
// history the period's end too (the versions of one row share its key, and
// MariaDB keeps the key unique with the end), each a column of the result
// that engines::mysql::mysql_keyset_column takes. Otherwise the pages go by
// place, with no snapshot across them.
bool mysql_pages_by_key(const TableDdl& ddl, const std::optional<SystemPeriod>& history,
                        std::span<const engines::mysql::Column> columns);

// Whether mysql_table_literal_rows on `session`, whose result has
// `columns`, reads the table in pages by place: a road with no session
// across requests, where mysql_pages_by_key does not hold.
bool mysql_read_by_place(const connections::MysqlSession& session, const TableDdl& ddl,
                         const std::optional<SystemPeriod>& history,
                         std::span<const engines::mysql::Column> columns);

// The comment a script writes ahead of the rows of `table` where
// mysql_read_by_place holds: no snapshot spans the pages.
std::string mysql_pages_by_place_comment(const std::string& table);

// Every row of a table as SQL values, for dumps and scripts: the MySQL
// family through mysql_table_literal_rows, the other engines in one read
// of fetch_rows_any_engine. A PostgreSQL table gives its own rows only.
// With `by_place`, sets it to whether mysql_read_by_place held for a row
// read (false for no row, and on the other engines).
std::vector<ValueRow> table_value_rows(const records::Connection& conn, const std::string& database,
                                       const std::string& table, const TableDdl& ddl,
                                       bool* by_place = nullptr);

// The same rows handed to `insert` (which writes them into `text`) as they
// are read, `after_row` called after each, so only the current row is held
// (stream_value_rows, `spill` as there). Where mysql_read_by_place holds,
// its comment is written ahead of the first row and `by_place` set.
void stream_table_value_rows(const records::Connection& conn, const std::string& database,
                             const std::string& table, const TableDdl& ddl,
                             InsertTextBuilder& insert, std::string& text,
                             const std::function<void()>& after_row, bool* by_place = nullptr,
                             const std::function<void()>& spill = {});

}  // namespace quorsql::dump_text
