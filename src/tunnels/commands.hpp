// The tunnel module's commands. The pools' SSH tunnel starter
// (ensure_ssh_tunnel) is installed by the program's start-up, not here.
#pragma once

#include <optional>
#include <string>

#include "command/command_table.hpp"
#include "records/connection.hpp"

namespace quorsql::tunnels {

// Adds `open_ssh_tunnel`, `tunnel_ping` and `generate_tunnel_script`
// (tasks).
void register_commands(command::CommandTable& table);

// The bodies of `tunnel_ping` and `generate_tunnel_script`; each answers
// its JSON text or throws Error with the user's text. The second asks for
// the file's path through the native save dialog, unless `path` names it.
std::string tunnel_ping(const records::Connection& conn);
std::string generate_tunnel_script(const std::optional<std::string>& existing_key,
                                   const std::optional<std::string>& time_limit,
                                   const std::optional<std::string>& memory_limit,
                                   const std::optional<std::string>& path = std::nullopt);

}  // namespace quorsql::tunnels
