// The table data grid's writes: saving one row by key, the existing-key check, deleting rows by
// key, and writing back an edited row of a query result. Each opens what
// it needs for one call (pooled connections come from the shared pools)
// and is safe from any thread. Failures throw Error with the program's or
// the driver's text.
//
// An UPDATE or DELETE that would match no row, or more rows than the one
// it is meant for, changes nothing and fails with a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/filter_sql.hpp"
#include "grid/key_sql.hpp"
#include "grid/statements.hpp"
#include "query/statement_kind.hpp"

namespace quorsql::grid {

inline constexpr const char* kPkRequired = "PK vrijednost je potrebna za UPDATE";
inline constexpr const char* kBadPk = "Neispravan primarni ključ";

using Tuples = std::vector<std::vector<std::string>>;

// A field of the comma-separated export: quoted when it holds a comma, a
// double quote or a line feed.
std::string csv_quote_field(const std::string& text);

// Column name -> cast suffix of a PostgreSQL table, read on the command's
// session; empty when its columns cannot be read.
query::CastMap pg_column_casts(connections::Session& session, const std::string& table);

// What a save wrote: the rows the server counted, and what the user must
// know of them, such as rows of a table that stay on one Galera node.
struct SavedRows {
  uint64_t rows = 0;
  std::vector<std::string> warnings;
};

// Inserts one row (`is_new`) or updates the one row of the key, whose
// values `pk_hex` marks as key_placeholder reads them. A write
// into a table a Galera node does not replicate says so in the warnings;
// when that cannot be read after the write, the warning says that instead,
// as the change is stored either way.
SavedRows save_row(const Connection& conn, const std::string& database, const std::string& table,
                   const std::vector<std::string>& col_names, const Values& new_values,
                   const std::vector<std::string>& pk_columns, const Values& pk_original_values,
                   bool is_new, const HexFlags& pk_hex = {});

// Positions in `keys` of the tuples that exist in the table; `keys_hex`
// marks their values row-major, as key_placeholder reads them.
std::vector<uint64_t> existing_pk_values(const Connection& conn, const std::string& database,
                                         const std::string& table,
                                         const std::vector<std::string>& pk_columns,
                                         const Tuples& keys, const HexFlags& keys_hex = {});

// Tuples per DELETE statement: 1000 bound values at most, one tuple at least.
size_t delete_chunk_size(size_t key_columns);

// The rows of the keys as one transaction: deleted only when every key
// found its one row. A failure of the server (a deadlock, a full disk)
// keeps every row, and the error says so with the server's text, kind and
// code; a connection lost at the COMMIT says the rows may or may not be gone.
// The warnings are save_row's; `pk_rows_hex` as existing_pk_values reads it.
SavedRows delete_rows(const Connection& conn, const std::string& database, const std::string& table,
                      const std::vector<std::string>& pk_columns, const Tuples& pk_rows,
                      const HexFlags& pk_rows_hex = {});

// Updates the one row that holds `original_values` in every column, for a
// table without a key; the warnings are save_row's. On PostgreSQL `schema`
// names the table's schema (none: the connection's current schema), so a
// result of another schema's table is saved there and nowhere else.
SavedRows save_query_row(const Connection& conn, const std::string& database,
                         const std::string& table, const std::vector<std::string>& all_col_names,
                         const Values& original_values,
                         const std::vector<std::string>& changed_col_names,
                         const Values& new_values,
                         const std::optional<std::string>& schema = std::nullopt);

}  // namespace quorsql::grid
