// The connection module's commands: load_connections, save_connection,
// delete_connection, export_connections, import_connections,
// test_connection and get_server_version run as tasks on the worker pool;
// purge_local_data is answered at once.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::connections {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::connections
