#include "scripting/commands.hpp"

#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "scripting/sql_export.hpp"

namespace quorsql::scripting {

namespace {

// `first` under `name`, and "warnings" when there are any, as the other
// exports answer them.
template <typename T>
std::string with_warnings(const char* name, const T& first,
                          const std::vector<std::string>& warnings) {
  core::JsonWriter w;
  w.begin_object();
  w.key(name);
  w.value(first);
  if (!warnings.empty()) {
    w.key("warnings");
    w.begin_array();
    for (const std::string& text : warnings) w.value(text);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

}  // namespace

void register_commands(command::CommandTable& table) {
  table.add("export_table_sql", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto path = args.required<std::string>("path");
    auto include_data = args.required<bool>("includeData");
    const auto warnings = export_table_sql(conn, database, tbl, path, include_data);
    return with_warnings("path", path, warnings);
  });

  table.add("export_tables_sql", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tables = args.required<std::vector<std::string>>("tables");
    auto path = args.required<std::string>("path");
    auto include_data = args.required<bool>("includeData");
    const auto warnings = export_tables_sql(conn, database, tables, path, include_data);
    return with_warnings("tables", static_cast<uint64_t>(tables.size()), warnings);
  });
}

}  // namespace quorsql::scripting
