// The transfer module's commands: `transfer_plan`, `transfer_tables`,
// `transfer_views_functions`.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::transfer {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::transfer
