#include "backup/commands.hpp"

#include "backup/database_dump.hpp"
#include "command/args.hpp"

namespace quorsql::backup {

void register_commands(command::CommandTable& table) {
  table.add("dump_database", command::Mode::task, [](command::Args& args) {
    auto conn = args.required<records::Connection>("conn");
    auto database = args.required<std::string>("database");
    auto path = args.required<std::string>("path");
    auto include_data = args.required<bool>("includeData");
    return std::to_string(write_database_dump(conn, database, path, include_data));
  });
}

}  // namespace quorsql::backup
