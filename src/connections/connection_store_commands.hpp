// The commands of the connection store and the export file:
// load_connections, save_connection, delete_connection, export_connections
// and import_connections run as tasks on the worker pool; purge_local_data
// is answered at once.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::connections {

void register_store_commands(command::CommandTable& table);

}  // namespace quorsql::connections
