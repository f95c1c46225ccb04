// Registers the grid's row-history, cell-bytes, database-search, table
// clearing and column-statistics commands in the application's table.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::grid {

void register_grid2_commands(command::CommandTable& table);

}  // namespace quorsql::grid
