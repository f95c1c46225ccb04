#include "backup/text/tunnel_road.hpp"

#include "core/error.hpp"
#include "query/query_run.hpp"

namespace quorsql::backup {

TunnelRows tunnel_query_rows(const records::Connection&, const std::string&, std::string_view) {
  // The tunnel client is not part of this build yet; say so instead of
  // trying the pool behind the user's back.
  throw Error(std::string(query::kTunnelNotYet));
}

void tunnel_exec(const records::Connection&, const std::string&, std::string_view) {
  throw Error(std::string(query::kTunnelNotYet));
}

void tunnel_batch_checked(const records::Connection&, const std::string&,
                          const std::vector<std::string>&) {
  throw Error(std::string(query::kTunnelNotYet));
}

}  // namespace quorsql::backup
