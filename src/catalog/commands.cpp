#include "catalog/commands.hpp"

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "catalog/row_counts.hpp"
#include "catalog/tables.hpp"
#include "catalog/triggers.hpp"
#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "records/write.hpp"

namespace quorsql::catalog {
namespace {

using command::Args;
using command::Mode;

std::string string_list_json(const std::vector<std::string>& names) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& n : names) w.value(n);
  w.end_array();
  return w.take();
}

}  // namespace

void register_commands(command::CommandTable& table) {
  table.add("list_tables", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return string_list_json(list_tables_any_engine(conn, database));
  });

  table.add("list_views", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return string_list_json(list_views_any_engine(conn, database));
  });

  table.add("list_columns", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    return records::to_json(column_details(conn, database, name));
  });

  table.add("list_indexes", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto name = args.required<std::string>("table");
    return records::to_json(list_indexes_any_engine(conn, database, name));
  });

  table.add("get_foreign_keys", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    return records::to_json(foreign_keys_any_engine(conn, database));
  });

  table.add("list_trigger_info", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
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
    for (const auto& [name, count] : table_row_counts(conn, database, tables)) {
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
    return std::string(table_name_available(list_table_names(conn, database), name) ? "true"
                                                                                    : "false");
  });

  table.add("find_paste_name", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    auto database = args.required<std::string>("database");
    auto base = args.required<std::string>("baseName");
    std::string out;
    core::append_json_string(out, find_paste_name(list_table_names(conn, database), base));
    return out;
  });
}

}  // namespace quorsql::catalog
