// The tunnel module's commands. The pools' SSH tunnel starter
// (ensure_ssh_tunnel) is installed by the program's start-up, not here.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::tunnels {

// Adds `open_ssh_tunnel` (a task).
void register_commands(command::CommandTable& table);

}  // namespace quorsql::tunnels
