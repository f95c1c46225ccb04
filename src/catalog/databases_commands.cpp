/*
 * Binds the database-level command names to their catalog readers, each handler reading its
 * arguments, calling one reader and returning JSON text. The same eight names have handlers with
 * equal bodies in register_commands, so a change to an answer here must be made there too if both
 * are to agree.
 */
#include "catalog/databases_commands.hpp"

#include "catalog/charsets.hpp"
#include "catalog/databases.hpp"
#include "catalog/properties.hpp"
#include "catalog/routines.hpp"
#include "catalog/row_count.hpp"
#include "catalog/sequences.hpp"
#include "catalog/snapshot.hpp"
#include "command/args.hpp"
#include "records/write.hpp"

namespace quorsql::catalog {

void register_catalog2_commands(command::CommandTable& table) {
  using command::Args;
  using command::Mode;

  // Takes the profile alone, because list_databases itself picks the database to connect through.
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
    // The count is returned as bare digits, which is a complete JSON number: an empty table gives
    // 0, not an empty text.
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

  // Answers for the whole server, so "database" is not read; the result has its own JSON writer
  // instead of records::to_json.
  table.add("get_server_charsets", Mode::task, [](Args& args) {
    auto conn = args.required<Connection>("conn");
    return server_charsets_json(get_server_charsets(conn));
  });
}

}  // namespace quorsql::catalog
