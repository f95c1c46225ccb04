// The transfer module's commands: `transfer_plan`, `transfer_tables`.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::transfer {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::transfer
