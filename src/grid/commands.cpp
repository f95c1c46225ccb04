/*
 * Binds the grid's command names to the functions that do the work. Apart from search_cancel, a
 * handler reads its named arguments, makes one call into the grid code and returns the answer as
 * JSON text. Arguments are read in a fixed order, and the work starts only after the last of them
 * has been accepted, so a bad argument changes nothing in the database. Handlers catch nothing, so
 * an Error from below passes through to the caller of the command. They capture nothing and share
 * no state here.
 */
#include "grid/commands.hpp"

#include <algorithm>
#include <type_traits>

#include <boost/json/value.hpp>

#include "command/answer.hpp"
#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "grid/aggregate.hpp"
#include "grid/cell_bytes.hpp"
#include "grid/clear_tables.hpp"
#include "grid/grid_ops.hpp"
#include "grid/history.hpp"
#include "grid/page_read.hpp"
#include "grid/search.hpp"
#include "records/grid_filter.hpp"
#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::grid {
namespace {

using records::Connection;
using Strings = std::vector<std::string>;

// Plain decimal digits are already a valid JSON number, so no writer is needed.
std::string uint_json(uint64_t n) { return std::to_string(n); }

// The arguments that name one cell through its row's key, read in this order
// (a braced list evaluates left to right), so the first bad one is reported.
struct CellRef {
  // read_cell_ref fills these members by position. Swapping two strings, or the two lists, would
  // still compile and would silently address another cell.
  Connection conn;
  std::string database, table, column;
  Strings keys, values;
  // Empty when no flags were sent; otherwise flag i belongs to values[i].
  HexFlags hex;
};

// The optional marks of the key values a window gives as the hex digits of
// their bytes (the cells it shows by their size): one flag per value, a
// list per tuple where the values come as tuples.
HexFlags hex_flags(command::Args& args, std::string_view key) {
  // A missing argument becomes an empty list, meaning that no value is marked. The count is not
  // compared with the key values at this point, unlike in tuple_hex_flags.
  return args.optional<HexFlags>(key).value_or(HexFlags{});
}
// Tuple marks, flattened in the order of the values. Those given have one
// list per tuple, each as long as the tuple: flattened they could not tell
// [[true], [false, false]] from [[true, false], [false]].
HexFlags tuple_hex_flags(command::Args& args, std::string_view key, const Tuples& tuples) {
  // Absent marks are accepted and give an empty list; only marks that were sent must have the
  // right shape.
  const auto marks = args.optional<std::vector<HexFlags>>(key);
  if (!marks) return {};
  // The outer sizes are compared first, which keeps (*marks)[i] in range, and the loop stops at
  // the first mismatch. Two keys of two values with flag lists of lengths 2 and 1 pass at i = 0
  // and fail at i = 1.
  bool fits = marks->size() == tuples.size();
  for (size_t i = 0; fits && i < tuples.size(); ++i) fits = (*marks)[i].size() == tuples[i].size();
  if (!fits) throw args.invalid(key, "one list of flags per key, one flag per value");
  // With keys of two values, the flag for value 1 of key 3 lands at index 3 * 2 + 1 = 7, the place
  // that value has when the keys are laid end to end.
  HexFlags out;
  for (const HexFlags& t : *marks) out.insert(out.end(), t.begin(), t.end());
  return out;
}

// Shared by fetch_cell_bytes and export_cell_bytes, so both address a cell with the same argument
// names.
CellRef read_cell_ref(command::Args& args) {
  return CellRef{args.required<Connection>("conn"),    args.required<std::string>("database"),
                 args.required<std::string>("table"),  args.required<std::string>("column"),
                 args.required<Strings>("keyColumns"), args.required<Strings>("keyValues"),
                 hex_flags(args, "keyValuesHex")};
}

}  // namespace

// The argument names in the handlers are the contract with the window: renaming a local variable
// is free, renaming a quoted name breaks its callers.
void register_commands(command::CommandTable& table) {
  table.add("query_table_data", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    // Both are unsigned 32-bit numbers, so a page cannot start beyond row offset 4294967295.
    auto limit = args.required<uint32_t>("limit");
    auto offset = args.required<uint32_t>("offset");
    auto filter = args.optional<GridFilter>("filter");
    auto sort = args.optional<GridSort>("sort");
    // table_data_json already returns JSON text, so nothing is converted here as it is in the
    // handlers that call records::to_json.
    return table_data_json(conn, database, tbl, limit, offset, filter, sort);
  });

  table.add("save_row", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto cols = args.required<std::vector<std::string>>("colNames");
    auto values = args.required<Values>("newValues");
    auto pk = args.required<std::vector<std::string>>("pkColumns");
    // Required even when isNew is true, so a caller adding a row still has to send the list.
    auto pk_values = args.required<Values>("pkOriginalValues");
    auto is_new = args.required<bool>("isNew");
    const HexFlags pk_hex = hex_flags(args, "pkOriginalHex");
    const SavedRows saved =
        save_row(conn, database, tbl, cols, values, pk, pk_values, is_new, pk_hex);
    // Warnings travel beside the row count in a normal answer; a save that produced warnings is
    // not reported as a failure.
    return command::with_warnings("rows", saved.rows, saved.warnings);
  });

  table.add("existing_pk_values", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto pk = args.required<std::vector<std::string>>("pkColumns");
    auto keys = args.required<Tuples>("keys");
    // Must come after keys is read, because the shape of the flags is checked against it.
    const HexFlags keys_hex = tuple_hex_flags(args, "keysHex", keys);
    std::string out = "[";
    for (auto pos : existing_pk_values(conn, database, tbl, pk, keys, keys_hex)) {
      // The opening bracket alone has size 1, so a larger size means a number was already written
      // and a comma is due. Results 0 and 3 give [0,3]; no results give [].
      if (out.size() > 1) out.push_back(',');
      out += std::to_string(pos);
    }
    return out + "]";
  });

  table.add("delete_rows", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto pk = args.required<std::vector<std::string>>("pkColumns");
    auto rows = args.required<Tuples>("pkRows");
    // The flags are evaluated as an argument, before delete_rows is entered, so flags of the wrong
    // shape throw before any row is deleted.
    const SavedRows saved =
        delete_rows(conn, database, tbl, pk, rows, tuple_hex_flags(args, "pkRowsHex", rows));
    return command::with_warnings("rows", saved.rows, saved.warnings);
  });

  table.add("save_query_row", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    // This command takes no key columns or hex flags. It hands on all columns with their original
    // values, and separately the changed columns with their new values.
    auto all = args.required<std::vector<std::string>>("allColNames");
    auto original = args.required<Values>("originalValues");
    auto changed = args.required<std::vector<std::string>>("changedColNames");
    auto values = args.required<Values>("newValues");
    auto schema = args.optional<std::string>("schema");
    const SavedRows saved =
        save_query_row(conn, database, tbl, all, original, changed, values, schema);
    return command::with_warnings("rows", saved.rows, saved.warnings);
  });

  table.add("list_versioned_tables", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return records::to_json(list_versioned_tables(conn, database));
  });
  table.add("query_table_history", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    // Passed on as an optional, so a missing moment stays distinct from an empty string.
    auto as_of = args.optional<std::string>("asOf");
    auto limit = args.required<uint32_t>("limit");
    auto offset = args.required<uint32_t>("offset");
    return records::to_json(query_table_history(conn, database, name, as_of, limit, offset));
  });
  table.add("fetch_cell_bytes", command::Mode::task, [](command::Args& args) {
    const CellRef c = read_cell_ref(args);
    return records::to_json(
        fetch_cell_bytes(c.conn, c.database, c.table, c.column, c.keys, c.values, c.hex));
  });
  table.add("export_cell_bytes", command::Mode::task, [](command::Args& args) {
    const CellRef c = read_cell_ref(args);
    // Read after the cell reference, so a bad path is reported only when the cell arguments were
    // fine.
    auto path = args.required<std::string>("path");
    // The value itself goes to the file and only the count of bytes is answered, so a large value
    // never has to pass through JSON.
    return uint_json(
        export_cell_bytes(c.conn, c.database, c.table, c.column, c.keys, c.values, path, c.hex));
  });
  table.add("pick_save_binary_file", command::Mode::task, [](command::Args& args) {
    auto suggested = args.required<std::string>("suggested");
    auto title = args.optional<std::string>("title");
    auto path = pick_save_binary_file(suggested, title);
    core::JsonWriter w;
    // A cancelled dialog answers null. A chosen path goes through the writer because backslashes
    // and quotes in it must be escaped in a JSON string.
    path ? w.value(*path) : w.null();
    return w.take();
  });
  table.add("search_database", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tables = args.required<Strings>("tables");
    auto term = args.required<std::string>("term");
    auto limit = args.required<uint32_t>("limit");
    auto include_non_text = args.required<bool>("includeNonText");
    return search_results_json(
        search_database(conn, database, tables, term, limit, include_non_text));
  });
  // Run at once rather than as a task: queued on the worker pool, it could wait behind the very
  // search it is meant to stop. The answer is null whether or not a search was running.
  table.add("search_cancel", command::Mode::at_once, [](command::Args&) {
    search_cancel();
    return std::string("null");
  });
  table.add("clear_tables", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tables = args.required<Strings>("tables");
    auto op = args.required<std::string>("op");
    // An error here does not mean nothing changed: clear_tables can throw after some of the tables
    // were already emptied, so a caller should reload them either way.
    return uint_json(clear_tables(conn, database, tables, op));
  });
  table.add("table_operation", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    auto op = args.required<std::string>("op");
    // The number depends on the engine: PostgreSQL answers 0 even when rows were removed, so 0
    // must not be read as "nothing happened".
    return uint_json(table_operation(conn, database, name, op));
  });
  table.add("aggregate_column", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    auto column = args.required<std::string>("column");
    // The column type comes from the caller and is handed on without being looked up here.
    auto col_type = args.required<std::string>("colType");
    auto filter = args.optional<records::GridFilter>("filter");
    return records::to_json(aggregate_column(conn, database, name, column, col_type, filter));
  });
}

}  // namespace quorsql::grid
