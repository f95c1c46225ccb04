// The one place where the dump services, scripting and schema editing reach
// a MySQL-family server through the profile's HTTP tunnel. Each call is one
// request and one server session of its own. Callable from any worker
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::backup {

// A tunnel reply: column names and type numbers, rows of cells (none for
// NULL), the bytes of binary cells, and why the endpoint cut it short
// (`truncated`, none when complete). tunnel_cell_literal writes a cell as
// SQL for generated INSERT text.
using TunnelRows = tunnels::http::TunnelResult;

// Sends one statement (binds already written into it) as a "query" request
// for `database`. Throws the tunnel's error text unchanged.
TunnelRows tunnel_query_rows(const records::Connection& conn, const std::string& database,
                             std::string_view sql);

// Sends one statement without rows as an "exec" request for `database`
// (empty: no default database); never sent twice. Throws the tunnel's error
// text unchanged.
void tunnel_exec(const records::Connection& conn, const std::string& database,
                 std::string_view sql);

// Sends the statements as one "batch" request for `database`, so they share
// one server session; stops at the first failing one. Throws its error
// text, or the tunnel's.
void tunnel_batch_checked(const records::Connection& conn, const std::string& database,
                          const std::vector<std::string>& statements);

}  // namespace quorsql::backup
