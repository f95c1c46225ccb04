/*
 * Works out the figures for one column with a single aggregate SELECT. aggregate_column turns the
 * grid's filter into a WHERE clause with parameters, column_stats_sql builds the statement round
 * it, and column_stats_from_row reads the returned row by position. The declared type chooses
 * between a list of seven cells and one of five, so the builder, the SQLite cell count and the
 * reader must all follow the same answer. SQL Server goes through its own client call; the other
 * engines use one grid session.
 */
#include "grid/aggregate.hpp"

#include <fmt/core.h>

#include "catalog/cell_renderers.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "grid/filter_sql.hpp"
#include "grid/page_read.hpp"
#include "grid/statements.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;

// A cell beyond the end of the row also counts as 0, so an empty row gives zero counts, not an
// error.
int64_t cell_i64_or_zero(const std::vector<std::optional<std::string>>& row, size_t i) {
  if (i >= row.size() || !row[i] || row[i]->empty()) return 0;
  return core::parse_integer<int64_t>(*row[i]).value_or(0);
}

// SQLite's stats row read with each cell as the stats show it (a REAL with
// every digit), on the command's session.
std::vector<std::optional<std::string>> sqlite_stats_row(connections::Session& session,
                                                         const std::string& sql,
                                                         const std::vector<std::string>& params,
                                                         int cells) {
  return session.sqlite_statement([&](engines::sqlite::Database& db) {
    std::vector<std::optional<std::string>> out;
    auto stmt = db.prepare(sql);
    // SQLite numbers its parameters from 1. Each one is bound as text, whatever the column's type.
    for (size_t i = 0; i < params.size(); ++i) stmt.bind_text(static_cast<int>(i + 1), params[i]);
    if (stmt.step()) out = catalog::stats_sqlite_cells(stmt, 0, cells);
    return out;
  });
}

}  // namespace

bool is_numeric_column_type(std::string_view col_type) {
  static constexpr std::string_view kWords[] = {
      "int",     "dec",      "int2",      "int4",      "int8",        "real",
      "year",    "fixed",    "money",     "float",     "bigint",      "double",
      "float4",  "float8",   "serial",    "tinyint",   "integer",     "decimal",
      "numeric", "smallint", "mediumint", "bigserial", "smallserial", "double precision"};
  const std::string t = engines::declared_type_word(col_type);
  // Whole words are compared, so "int" does not cover "integer" and "money" does not cover
  // "smallmoney".
  for (auto w : kWords)
    if (t == w) return true;
  return false;
}

std::string column_stats_sql(DbType engine, std::string_view table, std::string_view column,
                             std::string_view col_type, std::string_view where_clause) {
  const std::string c = engines::quote_ident(engine, column);
  const std::string t = engine == DbType::mssql ? engines::mssql::mssql_quote_name(table)
                                                : engines::quote_ident(engine, table);
  std::string list;
  if (is_numeric_column_type(col_type)) {
    // PostgreSQL has no avg(money); the average is taken over its numeric value.
    const bool money =
        engine == DbType::postgres && engines::declared_type_word(col_type) == "money";
    // The order of this list is what column_stats_from_row reads by index. Only COUNT(*) counts
    // NULLs: the values 2, 2 and NULL give 3 rows, 2 present, 1 distinct, sum 4 and average 2.
    list = fmt::format(
        "COUNT(*), COUNT({0}), COUNT(DISTINCT {0}), SUM({0}), AVG({1}), MIN({0}), "
        "MAX({0})",
        c, money ? c + "::numeric" : c);
  } else {
    list = fmt::format("COUNT(*), COUNT({0}), COUNT(DISTINCT {0}), MIN({0}), MAX({0})", c);
  }
  // Nothing is put between the table and the clause, so where_clause must be empty or bring its
  // own leading space.
  return fmt::format("SELECT {} FROM {}{}", list, t, where_clause);
}

records::ColumnStats column_stats_from_row(const std::vector<std::optional<std::string>>& row,
                                           bool numeric) {
  // A missing cell reads as no value, so a short row leaves its figures unset.
  auto at = [&](size_t i) { return i < row.size() ? row[i] : std::nullopt; };
  records::ColumnStats s;
  s.rows_total = cell_i64_or_zero(row, 0);
  s.non_null = cell_i64_or_zero(row, 1);
  s.distinct = cell_i64_or_zero(row, 2);
  // Sum and average sit before the minimum, which moves minimum and maximum from cells 3 and 4 to
  // 5 and 6.
  if (numeric) {
    s.sum = at(3);
    s.avg = at(4);
    s.min = at(5);
    s.max = at(6);
  } else {
    s.min = at(3);
    s.max = at(4);
  }
  s.numeric = numeric;
  return s;
}

records::ColumnStats aggregate_column(const records::Connection& conn, const std::string& database,
                                      const std::string& table, const std::string& column,
                                      const std::string& col_type,
                                      const std::optional<records::GridFilter>& filter) {
  const bool numeric = is_numeric_column_type(col_type);
  std::vector<std::optional<std::string>> row;
  if (conn.db_type == DbType::mssql) {
    const FilterSql f = apply_grid_filter(conn, database, table, filter, std::nullopt);
    const std::string sql =
        column_stats_sql(conn.db_type, table, column, col_type, where_clause(f.where_sql));
    auto r = engines::mssql::mssql_run_query(conn, database, sql, f.params);
    if (!r.rows.empty()) row = std::move(r.rows.front());
    return column_stats_from_row(row, numeric);
  }
  // The filter's columns and the stats on one session.
  const auto s = open_grid_session(conn, database);
  const FilterSql f = apply_grid_filter(*s, database, table, filter, std::nullopt);
  const std::string sql =
      column_stats_sql(conn.db_type, table, column, col_type, where_clause(f.where_sql));
  if (conn.db_type == DbType::sqlite) {
    // Three counts plus sum, average, minimum and maximum make 7; without sum and average it is 5.
    row = sqlite_stats_row(*s, sql, f.params, numeric ? 7 : 5);
  } else {
    auto page = read_page(*s, sql, Values(f.params.begin(), f.params.end()));
    if (!page.rows.empty()) row = std::move(page.rows.front());
  }
  return column_stats_from_row(row, numeric);
}

}  // namespace quorsql::grid
