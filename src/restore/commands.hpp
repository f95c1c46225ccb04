// The commands of the script restore: restore_database (a task on the
// worker pool) and cancel_restore_database (answered at once).
#pragma once

#include "command/command_table.hpp"

namespace quorsql::restore {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::restore
