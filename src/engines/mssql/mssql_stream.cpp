/*
 * Runs editor statements: one function passes the chosen result set to a sink row by row after the
 * whole answer has been read, the other logs in and returns a row count.
 */
#include "engines/mssql/mssql_stream.hpp"

#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"

namespace quorsql::engines::mssql {

void stream_mssql_rows(MssqlClient& client, std::string_view sql, RowSink& out) {
  const auto sets = mssql_batch_results(client, sql);
  const ResultSet* chosen = mssql_shown_set(sets);
  if (!chosen) return;
  std::vector<std::string> names, types;
  for (const auto& c : *chosen->columns) {
    names.push_back(c.name);
    types.push_back(tds_type_name(c.type));
  }
  out.set_columns(std::move(names), std::move(types));
  for (const auto& row : chosen->rows) {
    out.begin_row();
    for (const auto& cell : row.cells) {
      // The sink gets a view into this string, which lives only until the next cell.
      const auto text = mssql_cell_text(cell);
      out.cell(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    out.end_row();
  }
}

uint64_t mssql_exec_count(const records::Connection& conn, const std::string& database,
                          std::string_view sql) {
  MssqlClient client = mssql_connect(conn, database);
  // An empty parameter list still goes through sp_executesql, the executor that returns the count.
  return mssql_execute_params(client, sql, {});
}

}  // namespace quorsql::engines::mssql
