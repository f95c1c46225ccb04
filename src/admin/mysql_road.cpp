#include "admin/mysql_road.hpp"

#include "connections/pool_registry.hpp"
#include "query/query_run.hpp"

namespace quorsql::admin {

catalog::TextRows tunnel_rows(const records::Connection&, const std::string&, const std::string&,
                              const catalog::Params&) {
  // The tunnel client is not part of this build; answer what the other
  // features answer for a tunnel profile instead of trying a direct login.
  throw Error(std::string(query::kTunnelNotYet));
}

catalog::TextRows mysql_statement_rows(const records::Connection& conn, const std::string& database,
                                       const std::string& sql, const catalog::Params& params) {
  if (catalog::uses_tunnel(conn)) return tunnel_rows(conn, database, sql, params);
  return catalog::mysql_rows(conn, database, sql, params);
}

void mysql_statement(const records::Connection& conn, const std::string& database,
                     const std::string& sql) {
  if (catalog::uses_tunnel(conn)) {
    tunnel_rows(conn, database, sql);
    return;
  }
  auto pool = connections::get_mysql_pool(conn, database);
  auto lease = pool->acquire();
  lease->execute(sql);
}

}  // namespace quorsql::admin
