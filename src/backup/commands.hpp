// The commands of the backup module: dump_database.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::backup {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::backup
