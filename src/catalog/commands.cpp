/*
 * Binds command names to the catalog readers and turns their results into JSON text. Each handler
 * takes its arguments by name from Args, calls the reader with the connection profile and returns
 * the serialized answer; the handlers share no variables. Lists of records mostly go through
 * records::to_json, while name lists, row counts, single names and flags are written out here. The
 * two commands that deal with free table names work on list_table_names, not on list_tables.
 */
#include "catalog/commands.hpp"

#include "catalog/charsets.hpp"
#include "catalog/columns.hpp"
#include "catalog/databases.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "catalog/properties.hpp"
#include "catalog/routines.hpp"
#include "catalog/row_count.hpp"
#include "catalog/row_counts.hpp"
#include "catalog/sequences.hpp"
#include "catalog/snapshot.hpp"
#include "catalog/tables.hpp"
#include "catalog/triggers.hpp"
#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "query/catalog_epoch.hpp"
#include "records/write.hpp"

namespace quorsql::catalog {
namespace {

using command::Args;
using command::Mode;

// An empty list still gives a whole array, "[]"; the names a and b give ["a","b"].
std::string string_list_json(const std::vector<std::string>& names) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& n : names) w.value(n);
  w.end_array();
  return w.take();
}

}  // namespace

// The lambdas capture nothing, so they hold no reference that could outlive this call. The
// argument keys, such as "conn", "database" and "baseName", are the contract with the caller:
// renaming one here breaks the command for whoever sends the old key.
void register_commands(command::CommandTable& table) {
  table.add("list_tables", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    // The user interface reads the table list when it refreshes the catalog
    // after a change; facts kept about tables are read again afterwards.
    query::note_catalog_change();
    // The note comes before the read, so it stands even when the listing throws.
    return string_list_json(list_tables(conn, database));
  });

  table.add("list_views", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return string_list_json(list_views(conn, database));
  });

  // Goes through list_columns, not table_columns, so PostgreSQL types go out as plain data_type
  // names without length or domain.
  table.add("list_columns", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    return records::to_json(list_columns(conn, database, name));
  });

  table.add("list_indexes", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    return records::to_json(list_indexes(conn, database, name));
  });

  table.add("get_foreign_keys", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return records::to_json(get_foreign_keys(conn, database));
  });

  table.add("list_trigger_info", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    // The one optional argument among these commands: the reader is handed the optional itself and
    // deals with an absent table name.
    auto name = args.optional<std::string>("table");
    core::JsonWriter w;
    w.begin_array();
    for (const auto& t : list_trigger_info(conn, database, name)) write_json(w, t);
    w.end_array();
    return w.take();
  });

  table.add("get_table_row_counts", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tables = args.required<std::vector<std::string>>("tables");
    core::JsonWriter w;
    w.begin_object();
    // Answers an object keyed by table name, not an array; members follow the order in which the
    // reader's result is walked, and an empty result gives {}.
    for (const auto& [name, count] : get_table_row_counts(conn, database, tables)) {
      w.key(name);
      w.value(count);
    }
    w.end_object();
    return w.take();
  });

  table.add("table_name_available", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    // The words true and false are JSON as they stand, so no writer is needed. The check runs on
    // the names read at this moment and reserves nothing, so the name can be taken before the
    // caller creates its table.
    return std::string(table_name_available(list_table_names(conn, database), name) ? "true"
                                                                                    : "false");
  });

  table.add("find_paste_name", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto base = args.required<std::string>("baseName");
    // A bare name is not JSON, so it is quoted and escaped: a result orders_copy goes out with its
    // quotes, as "orders_copy".
    std::string out;
    core::append_json_string(out, find_paste_name(list_table_names(conn, database), base));
    return out;
  });

  table.add("list_databases", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    return records::to_json(list_databases(conn));
  });

  table.add("list_functions", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return records::to_json(list_functions(conn, database));
  });

  table.add("list_triggers", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return records::to_json(list_triggers(conn, database));
  });

  table.add("list_sequences", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return records::to_json(list_sequences(conn, database));
  });

  table.add("count_table_rows", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    // Decimal digits are already a JSON number, so 1200 goes out as 1200 without quotes.
    return std::to_string(count_table_rows(conn, database, name));
  });

  table.add("get_schema_snapshot", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return records::to_json(get_schema_snapshot(conn, database));
  });

  table.add("get_database_properties", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return records::to_json(get_database_properties(conn, database));
  });

  // Character sets are asked of the server as a whole, so no database is read from the arguments.
  table.add("get_server_charsets", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    return server_charsets_json(get_server_charsets(conn));
  });
}

}  // namespace quorsql::catalog
