// The grid's IPC commands: query_table_data, save_row, existing_pk_values,
// delete_rows, save_query_row, list_versioned_tables, query_table_history,
// fetch_cell_bytes, export_cell_bytes, pick_save_binary_file,
// search_database, clear_tables, table_operation and aggregate_column run as
// tasks on the worker pool; search_cancel is answered at once.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::grid {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::grid
