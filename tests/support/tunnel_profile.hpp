// A MariaDB profile that reaches the test server through the generated
// HTTP-tunnel endpoint of scripts/testenv. Header-only, so only the test
// binaries that include it need the records library.
#pragma once

#include <cstdint>
#include <string>

#include "records/connection.hpp"
#include "support/server_profiles.hpp"
#include "support/testenv.hpp"

namespace quorsql::testenv {

inline records::Connection tunnel_profile(const std::string& url = tunnel_endpoint().url) {
  records::Connection c = test::server_profile(records::DbType::mariadb, "tunnel-profile");
  c.name = "tunnel";
  records::HttpTunnelConfig t;
  t.enabled = true;
  t.url = url;
  t.key = tunnel_endpoint().key;
  c.http_tunnel = t;
  return c;
}

}  // namespace quorsql::testenv
