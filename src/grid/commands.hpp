// The grid's IPC commands: query_table_data, save_row, existing_pk_values,
// delete_rows, save_query_row. Each runs as a task on the worker pool.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::grid {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::grid
