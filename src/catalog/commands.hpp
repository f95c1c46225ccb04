// The catalog's IPC commands: list_tables, list_views, list_columns,
// list_indexes, get_foreign_keys, list_trigger_info, get_table_row_counts,
// table_name_available, find_paste_name, list_databases, list_functions,
// list_triggers, list_sequences, count_table_rows, get_schema_snapshot,
// get_database_properties and get_server_charsets. Each runs as a task on
// the worker pool and answers JSON text or the reader's error text.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::catalog {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::catalog
