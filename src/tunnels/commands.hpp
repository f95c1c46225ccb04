// The tunnel module's commands, and its hook into the pools' connect
// options so that profiles with SSH enabled reach their servers through
// ensure_ssh_tunnel.
#pragma once

namespace quorsql::command {
class CommandTable;
}

namespace quorsql::tunnels {

// Adds `open_ssh_tunnel` and installs ensure_ssh_tunnel as the pools'
// tunnel starter. Called once at start-up.
void register_commands(command::CommandTable& table);

}  // namespace quorsql::tunnels
