/*
 * Binds the query functions to command names and turns their results into JSON text. A handler
 * reads its arguments, calls one query function and returns a string that must itself be valid
 * JSON, even where there is no data to give. Cancelling goes by the run id that the caller may
 * pass when starting a query, while fetching rows and closing go by a query id.
 */
#include "query/commands.hpp"

#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "query/explain.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "records/write.hpp"

namespace quorsql::query {

// The comma goes before every row but the first, so an empty list gives "[]".
std::string rows_to_json(const std::vector<Row>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_row_text(out, rows[i]);
  }
  out.push_back(']');
  return out;
}

// The marks go through the same writer as execute_query's `binary_cells`.
std::string page_to_json(const CachePage& page) {
  // A page without rows or marks gives {"rows":[]}; the second key is left out, not written as an
  // empty array.
  std::string out = R"({"rows":)" + rows_to_json(page.rows);
  if (!page.binary_cells.empty())
    out += R"(,"binary_cells":)" + records::to_json(page.binary_cells);
  out.push_back('}');
  return out;
}

void register_commands(command::CommandTable& table) {
  table.add("execute_query", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto sql = args.required<std::string>("sql");
    // The row limit and the run id may be absent and are passed on as empty optionals.
    auto max_rows = args.optional<uint32_t>("maxRows");
    auto run_id = args.optional<std::string>("runId");
    return records::to_json(execute_query(conn, database, sql, max_rows, run_id, args.window()));
  });

  table.add("cancel_query", command::Mode::task, [](command::Args& args) {
    auto run_id = args.required<std::string>("runId");
    return std::string(cancel_query(run_id) ? "true" : "false");
  });

  table.add("fetch_query_rows", command::Mode::task, [](command::Args& args) {
    auto query_id = args.required<std::string>("queryId");
    auto offset = args.required<uint64_t>("offset");
    auto limit = args.required<uint64_t>("limit");
    // With `marks` the page says which of its cells show a byte value by
    // its size, as a table page does.
    if (args.optional<bool>("marks").value_or(false))
      return page_to_json(fetch_query_page(query_id, offset, limit));
    return rows_to_json(fetch_query_rows(query_id, offset, limit));
  });

  table.add("close_query", command::Mode::task, [](command::Args& args) {
    auto query_id = args.required<std::string>("queryId");
    close_query(query_id);
    // The JSON null, as there is no result to report.
    return std::string("null");
  });

  table.add("explain_query", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto sql = args.required<std::string>("sql");
    auto analyze = args.required<bool>("analyze");
    return records::to_json(explain_query(conn, database, sql, analyze));
  });
}

}  // namespace quorsql::query
