// The table grid's operations on SQL Server: pages of a table with their
// total, saving, checking and deleting rows by key, writing back an edited
// query row, one cell's bytes, the database search's query of one table
// and the column statistics. Each call logs in with its own client (the
// page and its count with two), never pooled, and closes it at its end.
//
// Tables arrive as "schema.name" or bare and are written [schema].[name];
// column names are bracketed with "]" doubled. Values travel as nvarchar
// parameters @P1, @P2, ... Safe from any thread; calls share nothing.
// Failures throw Error with the client's or the server's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/name_lists.hpp"
#include "grid/filter_sql.hpp"
#include "grid/grid_ops.hpp"
#include "grid/search.hpp"

namespace quorsql::grid {

records::QueryResult mssql_table_page(const Connection& conn, const std::string& database,
                                      const std::string& table, uint32_t limit, uint32_t offset,
                                      const FilterSql& filter);

// REQUIRES: col_names and new_values of one length.
uint64_t mssql_save_row(const Connection& conn, const std::string& database,
                        const std::string& table, const std::vector<std::string>& col_names,
                        const Values& new_values, const std::vector<std::string>& pk_columns,
                        const Values& pk_original_values, bool is_new);

// REQUIRES: keys checked against pk_columns.
std::vector<uint64_t> mssql_existing_pk_values(const Connection& conn, const std::string& database,
                                               const std::string& table,
                                               const std::vector<std::string>& pk_columns,
                                               const Tuples& keys);

// REQUIRES: tuples checked and without repeats.
uint64_t mssql_delete_rows(const Connection& conn, const std::string& database,
                           const std::string& table, const std::vector<std::string>& pk_columns,
                           const Tuples& tuples);

// REQUIRES: the caller's checks of save_query_row passed.
uint64_t mssql_update_query_row(const Connection& conn, const std::string& database,
                                const std::string& table,
                                const std::vector<std::string>& all_col_names,
                                const Values& original_values,
                                const std::vector<std::string>& changed_col_names,
                                const Values& new_values);

// (length, value) of one cell; throws "Row not found" when no row matches.
struct MssqlCell {
  uint64_t total_bytes = 0;
  std::string bytes;
};
MssqlCell mssql_read_cell(const Connection& conn, const std::string& database,
                          const std::string& table, const std::string& column,
                          const std::vector<std::string>& key_columns,
                          const std::vector<std::string>& key_values,
                          std::optional<uint64_t> limit);

// "SELECT TOP (n) * FROM [s].[t] WHERE [a] LIKE @P1 ESCAPE '!' OR ...". Pure.
std::string build_mssql_search_sql(const std::string& table,
                                   const std::vector<catalog::SearchColumn>& columns,
                                   uint32_t limit);
// Runs it with `pattern` bound once per searched column; fills `columns`
// and `rows` of `out`.
void mssql_search_table(const Connection& conn, const std::string& database, const std::string& sql,
                        size_t searched, const std::string& pattern, SearchTableResult& out);

}  // namespace quorsql::grid
