// What a grid page needs to know about a table besides its rows: its
// columns (for the filter and the sort) and, on the MySQL family, how its
// vector columns are read. Kept per pool and table, so paging does not ask
// the catalog again, until query::catalog_epoch() moves on (the user's SQL,
// a schema command or a catalog refresh) or the pool is replaced.
//
// Process-wide and internally synchronised: any thread may ask at once. The
// catalog reads happen outside the lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/column_filters.hpp"
#include "core/error.hpp"
#include "grid/statements.hpp"
#include "records/results.hpp"

namespace quorsql::grid {

// The table's columns as catalog::table_columns reads them, on the place's
// session; `fresh` reads them even when kept. Throws its Error.
std::vector<records::ColumnInfo> grid_table_columns(const Place& place, const std::string& table,
                                                    bool fresh = false);

// MySQL family: the select list for the table's vector columns, or none
// (no vector columns, or the read failed; a failed read is not kept).
std::optional<catalog::VectorInfo> grid_vector_info(const Place& place, const std::string& table);
// The same read afresh, never kept: none when the table has no vector
// columns. Throws the read's Error.
std::optional<catalog::VectorInfo> read_vector_info(const Place& place, const std::string& table);

// The key columns whose cells a page may show by their size: the primary
// key's columns of a byte type, and on SQLite each of them, as a column of
// any type may hold a BLOB there, asked on the place's session. Throws the
// read's Error.
std::vector<std::string> grid_byte_key_columns(const Place& place, const std::string& table,
                                               bool fresh = false);

// The primary key's columns of `columns` whose type holds bytes. Pure.
std::vector<std::string> byte_key_names(records::DbType engine,
                                        const std::vector<records::ColumnInfo>& columns);

// A page the server answered as of no such table asks here: the Error that
// names what the server's catalog holds (the table, or on the MySQL family
// its database, is not there any more), or none when the table is there or
// the catalog could not be read.
std::optional<Error> missing_table(const Place& place, const std::string& table);

// True for the server errors a table that is not there gives (or may give,
// on SQLite), which missing_table() then confirms.
bool may_be_missing_table(const Error& e);

// For a table whose columns read as none: asks the server for none of its
// rows, so that a table that is gone or refused is answered as such (the
// text of missing_table(), or the server's own) rather than as an unknown
// column. Returns when the table is there.
void ask_table_is_there(const Place& place, const std::string& table);

// Forgets every kept fact (tests, and a caller that knows better).
void forget_table_facts();

}  // namespace quorsql::grid
