// Summary figures of one column over the rows the grid shows under its
// filter: row count, values present, distinct values, minimum, maximum and,
// for numeric columns, sum and average, all from one aggregate SELECT run by
// the server.
//
// Safe from any thread; no state between calls. Failures throw Error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/column_types.hpp"
#include "records/analysis_results.hpp"
#include "records/connection.hpp"
#include "records/grid_filter.hpp"

namespace quorsql::grid {

// Whether sum and average are asked for a column of declared type
// `col_type`: its type word (engines::declared_type_word) is one of the
// statistics' numeric words. Narrower than engines::is_numeric_column_type,
// which also counts SMALLMONEY and SQL Server's result types as numbers for
// the exports. Pure.
bool is_numeric_column_type(std::string_view col_type);

// "SELECT <aggregates> FROM <table><where_clause>". Pure.
std::string column_stats_sql(records::DbType engine, std::string_view table,
                             std::string_view column, std::string_view col_type,
                             std::string_view where_clause);

// Cells 0..2 are the counts (0 when not an integer text); then sum, avg,
// min, max for a numeric column, min and max otherwise. Pure.
records::ColumnStats column_stats_from_row(const std::vector<std::optional<std::string>>& row,
                                           bool numeric);

records::ColumnStats aggregate_column(const records::Connection& conn, const std::string& database,
                                      const std::string& table, const std::string& column,
                                      const std::string& col_type,
                                      const std::optional<records::GridFilter>& filter);

}  // namespace quorsql::grid
