/*
 * Turns commands called by name into calls of the grid's functions, and their results into JSON
 * text. A handler takes its arguments out of command::Args by name, passes them to one grid
 * function and returns a string: records go through records::to_json, counts through uint_json.
 * The handlers capture nothing and keep nothing between calls, so a command that needs a
 * connection gets it as an argument. search_cancel acts on another command's work, through the
 * flag a search looks at between two tables.
 */
#include "grid/search_commands.hpp"

#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "grid/aggregate.hpp"
#include "grid/cell_bytes.hpp"
#include "grid/clear_tables.hpp"
#include "grid/history.hpp"
#include "grid/search.hpp"
#include "records/write.hpp"

namespace quorsql::grid {
namespace {

using records::Connection;
using Strings = std::vector<std::string>;

// Bare decimal digits are already a JSON number, so 42 is answered as the text 42 with no writer
// involved.
std::string uint_json(uint64_t n) { return std::to_string(n); }

}  // namespace

void register_grid2_commands(command::CommandTable& table) {
  table.add("list_versioned_tables", command::Mode::task, [](command::Args& a) {
    // Arguments are read into named locals first, here and in the handlers below: C++ leaves open
    // the order in which call arguments are evaluated, and this way they are taken as written.
    auto conn = a.required<Connection>("conn");
    auto database = a.required<std::string>("database");
    return records::to_json(list_versioned_tables(conn, database));
  });
  table.add("query_table_history", command::Mode::task, [](command::Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = a.required<std::string>("database");
    auto name = a.required<std::string>("table");
    auto as_of = a.optional<std::string>("asOf");
    auto limit = a.required<uint32_t>("limit");
    auto offset = a.required<uint32_t>("offset");
    return records::to_json(query_table_history(conn, database, name, as_of, limit, offset));
  });
  table.add("fetch_cell_bytes", command::Mode::task, [](command::Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = a.required<std::string>("database");
    auto name = a.required<std::string>("table");
    auto column = a.required<std::string>("column");
    // Key values are required as plain text, so a null key cell has no form here.
    auto keys = a.required<Strings>("keyColumns");
    auto values = a.required<Strings>("keyValues");
    return records::to_json(fetch_cell_bytes(conn, database, name, column, keys, values));
  });
  table.add("export_cell_bytes", command::Mode::task, [](command::Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = a.required<std::string>("database");
    auto name = a.required<std::string>("table");
    auto column = a.required<std::string>("column");
    auto keys = a.required<Strings>("keyColumns");
    auto values = a.required<Strings>("keyValues");
    auto path = a.required<std::string>("path");
    return uint_json(export_cell_bytes(conn, database, name, column, keys, values, path));
  });
  table.add("pick_save_binary_file", command::Mode::task, [](command::Args& a) {
    auto suggested = a.required<std::string>("suggested");
    auto title = a.optional<std::string>("title");
    auto path = pick_save_binary_file(suggested, title);
    // Written as a JSON string, since a path may hold backslashes or quotes that need escaping; an
    // absent path becomes null, distinct from any text.
    core::JsonWriter w;
    path ? w.value(*path) : w.null();
    return w.take();
  });
  table.add("search_database", command::Mode::task, [](command::Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = a.required<std::string>("database");
    auto tables = a.required<Strings>("tables");
    auto term = a.required<std::string>("term");
    auto limit = a.required<uint32_t>("limit");
    auto include_non_text = a.required<bool>("includeNonText");
    return search_results_json(
        search_database_run(conn, database, tables, term, limit, include_non_text));
  });
  // Registered as at_once where the other commands are tasks: the call has to come while a
  // search_database task is still running. A search clears the flag when it starts, so a cancel
  // sent before that does not stop it.
  table.add("search_cancel", command::Mode::at_once, [](command::Args&) {
    search_cancel();
    return std::string("null");
  });
  table.add("clear_tables", command::Mode::task, [](command::Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = a.required<std::string>("database");
    auto tables = a.required<Strings>("tables");
    auto op = a.required<std::string>("op");
    return uint_json(clear_tables(conn, database, tables, op));
  });
  table.add("table_operation", command::Mode::task, [](command::Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = a.required<std::string>("database");
    auto name = a.required<std::string>("table");
    auto op = a.required<std::string>("op");
    return uint_json(table_operation(conn, database, name, op));
  });
  table.add("aggregate_column", command::Mode::task, [](command::Args& a) {
    auto conn = a.required<Connection>("conn");
    auto database = a.required<std::string>("database");
    auto name = a.required<std::string>("table");
    auto column = a.required<std::string>("column");
    auto col_type = a.required<std::string>("colType");
    auto filter = a.optional<records::GridFilter>("filter");
    return records::to_json(aggregate_column(conn, database, name, column, col_type, filter));
  });
}

}  // namespace quorsql::grid
