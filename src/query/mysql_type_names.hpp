// Type names of HTTP-tunnel result columns, from the same table that names
// the columns of a direct session (engines::mysql::mysql_field_type_name).
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "tunnels/http/operations.hpp"

namespace quorsql::query {

// The name of each column of `result`, in order. A reply of an older
// endpoint that sends the type numbers only is named from the numbers
// alone (no UNSIGNED, no binary types, no BOOLEAN).
std::vector<std::string> mysql_type_names(const tunnels::http::TunnelResult& result);

// Every cell of `result` that arrived as bytes (the endpoint sends the values
// of binary string, BLOB and GEOMETRY columns so) becomes "<binary {n}
// bytes>" in its row, as a direct session's results show them; BIT values
// keep their number.
void show_tunnel_bytes_by_size(tunnels::http::TunnelResult& result);

}  // namespace quorsql::query
