// The PHP endpoint script that answers the tunnel on the web host: its
// template (carried in the program, three placeholders) and the filling of
// a key and two optional PHP limits into it. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::tunnels::http {

// The template text with __QUOR_TUNNEL_KEY__, __QUOR_TIME_LIMIT__ and
// __QUOR_MEMORY_LIMIT__, each once, and the pool's session statement
// (engines::mysql::kSessionStatement) already written in as the statement
// every endpoint session starts with.
std::string_view endpoint_template();

// The script for `key` (64 hex digits) and the limits. Throws Error for a
// key that is not one ("Tunnel key is not valid hex", ...), a time limit
// that is not 1 to 7 digits ("max_execution_time must be whole seconds (0 =
// unlimited), not "...") or a memory limit that is neither -1 nor 1 to 7
// digits with an optional G, M or K ("memory_limit must look like 256M, 1G
// or -1 (unlimited), not "...). Empty or absent limits are left empty.
std::string build_tunnel_script(std::string_view key, const std::optional<std::string>& time_limit,
                                const std::optional<std::string>& memory_limit);

}  // namespace quorsql::tunnels::http
