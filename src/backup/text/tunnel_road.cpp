#include "backup/text/tunnel_road.hpp"

#include "core/error.hpp"
#include "query/query_run.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::backup {

TunnelRows tunnel_query_rows(const records::Connection& conn, const std::string& database,
                             std::string_view sql) {
  tunnels::http::TunnelResult r = tunnels::http::tunnel_query(conn, database, sql);
  return {std::move(r.columns), std::move(r.rows), r.truncated.has_value()};
}

void tunnel_exec(const records::Connection&, const std::string&, std::string_view) {
  throw Error(std::string(query::kTunnelNotYet));
}

void tunnel_batch_checked(const records::Connection&, const std::string&,
                          const std::vector<std::string>&) {
  throw Error(std::string(query::kTunnelNotYet));
}

}  // namespace quorsql::backup
