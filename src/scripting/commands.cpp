/*
 * Registers two task-mode commands that write tables out as SQL. Each handler pulls its typed
 * arguments from the call, passes them unchanged to the export function it is named after, and
 * answers with one result field plus the warnings the export gave back.
 */
#include "scripting/commands.hpp"

#include "command/answer.hpp"
#include "command/args.hpp"
#include "scripting/sql_export.hpp"

namespace quorsql::scripting {

void register_commands(command::CommandTable& table) {
  table.add("export_table_sql", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tbl = args.required<std::string>("table");
    auto path = args.required<std::string>("path");
    auto include_data = args.required<bool>("includeData");
    const auto warnings = export_table_sql(conn, database, tbl, path, include_data);
    return command::with_warnings("path", path, warnings);
  });

  table.add("export_tables_sql", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto tables = args.required<std::vector<std::string>>("tables");
    auto path = args.required<std::string>("path");
    auto include_data = args.required<bool>("includeData");
    const auto warnings = export_tables_sql(conn, database, tables, path, include_data);
    // The answer carries the number of tables asked for, taken from the argument list and not from
    // the export's result.
    return command::with_warnings("tables", static_cast<uint64_t>(tables.size()), warnings);
  });
}

}  // namespace quorsql::scripting
