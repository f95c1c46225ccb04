// The one place where the dump services reach a MySQL-family server through
// the profile's HTTP tunnel. Callable from any worker thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::backup {

// A tunnel reply: column names, rows of cells (none for NULL) and whether
// the endpoint cut the reply short.
struct TunnelRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  bool truncated = false;
};

// Sends one statement (binds already written into it) as a "query" request
// for `database`. Throws the tunnel's error text unchanged.
TunnelRows tunnel_query_rows(const records::Connection& conn, const std::string& database,
                             std::string_view sql);

// Sends one statement without rows as an "exec" request for `database`
// (empty: no default database). Throws the tunnel's error text unchanged.
void tunnel_exec(const records::Connection& conn, const std::string& database,
                 std::string_view sql);

// Sends the statements as one "batch" request for `database`, so they share
// one server session; stops at the first failing one. Throws its error
// text, or the tunnel's.
void tunnel_batch_checked(const records::Connection& conn, const std::string& database,
                          const std::vector<std::string>& statements);

}  // namespace quorsql::backup
