// The grid's filter language turned into SQL pieces: a WHERE condition, an
// ORDER BY expression and the values to bind, in placeholder order. Only
// quoted column names, PostgreSQL cast types made of a safe character set
// and fixed keywords enter the text; every user value is bound.
// Pure except apply_grid_filter, which reads the table's columns. Safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/engine.hpp"
#include "engines/column_types.hpp"
#include "records/grid_filter.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::grid {

using records::ColumnInfo;
using records::Connection;
using records::DbType;
using records::GridFilter;
using records::GridSort;

struct FilterSql {
  std::string where_sql;  // without WHERE; empty for no condition
  std::string order_sql;  // without ORDER BY; empty for no sort
  std::vector<std::string> params;

  bool operator==(const FilterSql&) const = default;
};

using engines::is_binary_type;
using engines::is_text_type;
// "!" before "!", "%", "_" (and "[" on SQL Server).
std::string escape_like_pattern(std::string_view text, DbType engine);

// The pattern bound for a LIKE-family operator: the value, every character
// literal, matched anywhere ("like", "notlike"), at the start ("starts") or
// at the end ("ends"). The statement line of the grid follows the same rule.
std::string like_pattern(records::FilterOp op, std::string_view value, DbType engine);

// Throws Error "Unknown column: {}" for a condition or sort column the
// table lacks (conditions checked first, in order).
FilterSql build_filter_where(const std::optional<GridFilter>& filter,
                             const std::optional<GridSort>& sort,
                             const std::vector<ColumnInfo>& columns, DbType engine);

// Whether a condition, a non-blank search or a sort needs the table's columns.
bool filter_needs_columns(const std::optional<GridFilter>& filter,
                          const std::optional<GridSort>& sort);

// Reads the table's columns only when filter_needs_columns says so; a table
// without columns is asked of the server (ask_table_is_there). Throws the
// column reader's, the server's or the builder's Error.
FilterSql apply_grid_filter(const Connection& conn, const std::string& database,
                            const std::string& table, const std::optional<GridFilter>& filter,
                            const std::optional<GridSort>& sort);
// The same on a command's grid session (open_grid_session), any engine but
// SQL Server.
FilterSql apply_grid_filter(connections::Session& session, const std::string& database,
                            const std::string& table, const std::optional<GridFilter>& filter,
                            const std::optional<GridSort>& sort);

// " WHERE {}" / " ORDER BY {}", or the empty text.
std::string where_clause(std::string_view where_sql);
std::string order_by_clause(const FilterSql& f);

}  // namespace quorsql::grid
