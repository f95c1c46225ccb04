// The larger statement pieces of the bulk features: placeholder tuples of
// multi-row INSERTs, literal INSERTs towards SQL Server, parent-row key
// predicates, the select and ORDER BY lists of the paged dump reader,
// N'...' literals, DROP INDEX statements, index column lists and RENAME
// TABLE pairs. One piece per input item, in input order.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/engine.hpp"

namespace quorsql::catalog {

// One value on its way from a transfer's source to its destination.
struct TransferCell {
  enum class Kind { null, text, bytes };
  Kind kind = Kind::null;
  std::string data;  // the text, or the bytes

  static TransferCell null_cell() { return {}; }
  static TransferCell text(std::string s) { return {Kind::text, std::move(s)}; }
  static TransferCell bytes(std::string b) { return {Kind::bytes, std::move(b)}; }
  bool operator==(const TransferCell&) const = default;
};

struct IndexColumn {
  std::string name;
  std::optional<uint32_t> prefix;
};

struct OrderKey {
  std::string name;
  bool descending = false;
};

// Per row r of [first_row, end_row): "($a<cast>, $b<cast>, ...)" numbered
// r * columns + c + 1; a column beyond the cast list gets no cast.
std::vector<std::string> pg_placeholder_tuples(uint64_t first_row, uint64_t end_row,
                                               uint64_t columns,
                                               const std::vector<std::string>& casts);

// "NULL", N'...' with single quotes doubled, or 0x<lower-case hex>.
std::string transfer_mssql_literal(const TransferCell& cell);
// One complete "INSERT INTO t (cols) VALUES (...)" per row.
std::vector<std::string> transfer_mssql_insert_rows(
    std::string_view quoted_table, std::string_view column_list,
    const std::vector<std::vector<TransferCell>>& rows);

// "(col = value AND ...)" per row; pairs only as far as both lists reach.
std::vector<std::string> sample_parent_predicates(
    const std::vector<std::string>& key_columns, const std::vector<std::vector<std::string>>& rows);

// "src.<col>" per column, "src.<col>::text" on PostgreSQL. On the MySQL
// family a column named in `exact_floats` is "(src.<col> + 0E0) AS <col>":
// the DOUBLE of its FLOAT value, whose text has every digit the FLOAT
// needs (the server writes a FLOAT itself with six).
// On PostgreSQL every column is read as its text, "src.<col>::text",
// except one named in `raw_bytes`, read as it is (for the binary format).
std::vector<std::string> dump_select_columns(const std::vector<std::string>& names, DbType engine,
                                             const std::vector<std::string>& exact_floats = {},
                                             const std::vector<std::string>& raw_bytes = {});
// "src.<col> ASC|DESC" per key.
std::vector<std::string> dump_order_keys(const std::vector<OrderKey>& keys, DbType engine);

// "NULL" for none, else N'...' with single quotes doubled.
std::vector<std::string> quote_sql_literals(const std::vector<std::optional<std::string>>& values);

// Quoted names; a prefix length is kept only towards the MySQL family.
std::vector<std::string> transfer_index_columns(const std::vector<IndexColumn>& columns,
                                                DbType destination);

// "<src>.`t` TO `dst`.`t`" per table; `quoted_source` is already quoted.
std::vector<std::string> rename_table_pairs(std::string_view quoted_source,
                                            std::string_view destination,
                                            const std::vector<std::string>& tables);

}  // namespace quorsql::catalog
