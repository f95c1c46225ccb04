/*
 * Builds SQL fragments as strings from names, values and rows, in input order and without a
 * connection. Plain names go through engines::quote_ident for the target engine. Casts, column
 * lists, arguments named as quoted, and the columns and values of the parent predicates are
 * inserted as they come, so the caller must have prepared them. Text literals towards SQL Server
 * share one N'...' helper.
 */
#include "catalog/statement_pieces.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/codec.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {
namespace {

using core::join;

// Doubling keeps a quote inside the value from ending the literal: it's becomes N'it''s'.
std::string national_literal(std::string_view s) { return "N'" + core::doubled(s, '\'') + "'"; }

}  // namespace

std::vector<std::string> pg_placeholder_tuples(uint64_t first_row, uint64_t end_row,
                                               uint64_t columns,
                                               const std::vector<std::string>& casts) {
  std::vector<std::string> out;
  for (uint64_t r = first_row; r < end_row; ++r) {
    std::string t = "(";
    for (uint64_t c = 0; c < columns; ++c) {
      if (c) t += ", ";
      // Numbers run on across rows: with 3 columns, row 2 starts at 2 * 3 + 0 + 1 = $7. A batch
      // whose first_row is 2 therefore also starts at $7, not at $1, and its values must be bound
      // to match.
      t += fmt::format("${}{}", r * columns + c + 1, c < casts.size() ? casts[c] : "");
    }
    t += ')';
    out.push_back(std::move(t));
  }
  return out;
}

std::string transfer_mssql_literal(const TransferCell& cell) {
  switch (cell.kind) {
    case TransferCell::Kind::null:
      return "NULL";
    case TransferCell::Kind::text:
      return national_literal(cell.data);
    case TransferCell::Kind::bytes:
      // Empty bytes give a bare 0x, which SQL Server reads as an empty binary value and not as
      // NULL.
      return "0x" + core::hex_encode(cell.data);
  }
  // Reached only by a kind outside the three enumerators, which all return above.
  return "NULL";
}

std::vector<std::string> transfer_mssql_insert_rows(
    std::string_view quoted_table, std::string_view column_list,
    const std::vector<std::vector<TransferCell>>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<std::string> values;
    values.reserve(row.size());
    for (const auto& cell : row) values.push_back(transfer_mssql_literal(cell));
    // Values are matched to columns by position, so the cells of a row must follow the order of
    // column_list.
    out.push_back(fmt::format("INSERT INTO {} ({}) VALUES ({})", quoted_table, column_list,
                              join(values, ", ")));
  }
  return out;
}

std::vector<std::string> sample_parent_predicates(
    const std::vector<std::string>& key_columns,
    const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<std::string> pairs;
    // Both sides are written as given, so a value must already be an SQL literal: id and 7 give
    // (id = 7).
    for (size_t i = 0; i < key_columns.size() && i < row.size(); ++i)
      pairs.push_back(fmt::format("{} = {}", key_columns[i], row[i]));
    out.push_back("(" + join(pairs, " AND ") + ")");
  }
  return out;
}

std::vector<std::string> dump_select_columns(const std::vector<std::string>& names, DbType engine,
                                             const std::vector<std::string>& exact_floats,
                                             const std::vector<std::string>& raw_bytes) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    const std::string q = engines::quote_ident(engine, n);
    // Names are compared unquoted and exactly. The alias gives the computed column its own name
    // back in the result. The list for the other engine is ignored, and the src prefix obliges the
    // caller's FROM clause to use that alias.
    if (is_mysql_family(engine) &&
        std::find(exact_floats.begin(), exact_floats.end(), n) != exact_floats.end())
      out.push_back(fmt::format("(src.{} + 0E0) AS {}", q, q));
    else if (engine == DbType::postgres &&
             std::find(raw_bytes.begin(), raw_bytes.end(), n) == raw_bytes.end())
      out.push_back(fmt::format("src.{}::text", q));
    else
      out.push_back(fmt::format("src.{}", q));
  }
  return out;
}

// The order of the keys is the sort precedence, so it must survive into the result.
std::vector<std::string> dump_order_keys(const std::vector<OrderKey>& keys, DbType engine) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const auto& k : keys)
    out.push_back(fmt::format("src.{} {}", engines::quote_ident(engine, k.name),
                              k.descending ? "DESC" : "ASC"));
  return out;
}

std::vector<std::string> quote_sql_literals(const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  // Only a missing value becomes NULL; an empty string stays the literal N''.
  for (const auto& v : values) out.push_back(v ? national_literal(*v) : "NULL");
  return out;
}

std::vector<std::string> transfer_index_columns(const std::vector<IndexColumn>& columns,
                                                DbType destination) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    std::string piece = engines::quote_ident(destination, c.name);
    // A prefix of 0 counts as none. Towards MySQL, name with prefix 10 gives `name`(10); towards
    // another engine it gives the quoted name alone.
    if (is_mysql_family(destination) && c.prefix && *c.prefix != 0)
      piece += fmt::format("({})", *c.prefix);
    out.push_back(std::move(piece));
  }
  return out;
}

std::vector<std::string> rename_table_pairs(std::string_view quoted_source,
                                            std::string_view destination,
                                            const std::vector<std::string>& tables) {
  std::vector<std::string> out;
  out.reserve(tables.size());
  const std::string qd = engines::quote_ident(DbType::mysql, destination);
  for (const auto& t : tables) {
    const std::string qt = engines::quote_ident(DbType::mysql, t);
    // The table name is the same on both sides, so a pair moves the table to the other database
    // and keeps its name.
    out.push_back(fmt::format("{}.{} TO {}.{}", quoted_source, qt, qd, qt));
  }
  return out;
}

}  // namespace quorsql::catalog
