// The export commands: export_table_view, export_table, export_rows and
// export_query_from_cache. Each runs as a task on the worker pool.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::exports {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::exports
