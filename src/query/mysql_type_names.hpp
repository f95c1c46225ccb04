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

}  // namespace quorsql::query
