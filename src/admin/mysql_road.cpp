/*
 * Chooses the route for one MySQL-family statement: both entry points ask catalog::uses_tunnel
 * first. Rows arrive as catalog::TextRows on either route, so a caller never has to know which one
 * was taken.
 */
#include "admin/mysql_road.hpp"

#include "connections/pool_registry.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::admin {

catalog::TextRows tunnel_rows(const records::Connection& conn, const std::string& database,
                              const std::string& sql, const catalog::Params& params) {
  // The parameters become part of the SQL text here, because the tunnel query is handed text only
  // and has no separate values to bind.
  auto r =
      tunnels::http::tunnel_query(conn, database, tunnels::http::tunnel_inline_params(sql, params));
  return catalog::TextRows{std::move(r.columns), std::move(r.rows)};
}

catalog::TextRows mysql_statement_rows(const records::Connection& conn, const std::string& database,
                                       const std::string& sql, const catalog::Params& params) {
  if (catalog::uses_tunnel(conn)) return tunnel_rows(conn, database, sql, params);
  return catalog::mysql_rows(conn, database, sql, params);
}

void mysql_statement(const records::Connection& conn, const std::string& database,
                     const std::string& sql) {
  if (catalog::uses_tunnel(conn)) {
    tunnels::http::tunnel_exec(conn, database, sql);
    return;
  }
  auto pool = connections::get_mysql_pool(conn, database);
  auto lease = pool->acquire();
  lease->execute(sql);
}

}  // namespace quorsql::admin
