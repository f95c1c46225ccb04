// The catalog's IPC commands: list_tables, list_views, list_columns,
// list_indexes, get_foreign_keys, list_trigger_info, get_table_row_counts,
// table_name_available and find_paste_name. Each runs as a task on the
// worker pool and answers JSON text or the reader's error text.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::catalog {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::catalog
