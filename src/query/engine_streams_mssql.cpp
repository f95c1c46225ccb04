/*
 * Logs in for each call and runs the given text, either copying one result set into the spooler or
 * returning a count. The result sets are gathered before anything is spooled, because the choice
 * depends on which of them have rows.
 */
#include "query/engine_streams_mssql.hpp"

#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"

namespace quorsql::query {

namespace ms = engines::mssql;

void stream_mssql_rows(const records::Connection& conn, const std::string& database,
                       std::string_view sql, Spooler& out) {
  ms::MssqlClient client = ms::mssql_connect(conn, database);
  const auto sets = ms::mssql_batch_results(client, sql);
  const ms::ResultSet* chosen = nullptr;
  for (const auto& s : sets)
    if (!s.rows.empty()) {
      chosen = &s;
      break;
    }
  // Sets of 0, 3 and 5 rows give the second; if none has rows, the first supplies its columns.
  // With no set at all, the spooler is left untouched.
  if (!chosen && !sets.empty()) chosen = &sets.front();
  if (!chosen) return;
  std::vector<std::string> names, types;
  for (const auto& c : *chosen->columns) {
    names.push_back(c.name);
    types.push_back(ms::tds_type_name(c.type));
  }
  out.set_columns(std::move(names), std::move(types));
  for (const auto& row : chosen->rows) {
    out.begin_row();
    for (const auto& cell : row.cells) {
      // Holds the text that the view passed to the spooler points into; NULL goes on as nullopt.
      const auto text = ms::mssql_cell_text(cell);
      out.cell(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    out.end_row();
  }
}

uint64_t mssql_exec_count(const records::Connection& conn, const std::string& database,
                          std::string_view sql) {
  ms::MssqlClient client = ms::mssql_connect(conn, database);
  return ms::mssql_execute_params(client, sql, {});
}

}  // namespace quorsql::query
