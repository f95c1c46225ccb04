/*
 * Forwards each call unchanged to its counterpart in tunnels::http, adding no check, retry or
 * error handling here, so a result or an exception reaches the caller just as that layer produced
 * it.
 */
#include "backup/text/tunnel_road.hpp"

namespace quorsql::backup {

TunnelRows tunnel_query_rows(const records::Connection& conn, const std::string& database,
                             std::string_view sql) {
  return tunnels::http::tunnel_query(conn, database, sql);
}

void tunnel_exec(const records::Connection& conn, const std::string& database,
                 std::string_view sql) {
  tunnels::http::tunnel_exec(conn, database, sql);
}

void tunnel_batch_checked(const records::Connection& conn, const std::string& database,
                          const std::vector<std::string>& statements) {
  tunnels::http::tunnel_batch_checked(conn, database, statements);
}

}  // namespace quorsql::backup
