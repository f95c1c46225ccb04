// The import module's commands on the application's command table.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::import {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::import
