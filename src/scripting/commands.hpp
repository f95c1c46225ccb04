// The IPC commands of the SQL scripting module.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::scripting {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::scripting
