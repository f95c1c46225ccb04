// The database-level catalog commands: list_databases, list_functions,
// list_triggers, list_sequences, count_table_rows, get_schema_snapshot,
// get_database_properties and get_server_charsets. Each runs as a task on
// the worker pool and answers JSON text or the reader's error text.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::catalog {

void register_catalog2_commands(command::CommandTable& table);

}  // namespace quorsql::catalog
