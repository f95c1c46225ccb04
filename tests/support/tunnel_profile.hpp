// A MariaDB profile that reaches the test server through the generated
// HTTP-tunnel endpoint of scripts/testenv. Header-only, so only the test
// binaries that include it need the records library.
#pragma once

#include <cstdint>
#include <string>

#include "records/connection.hpp"
#include "support/testenv.hpp"

namespace quorsql::testenv {

inline records::Connection tunnel_profile(const std::string& url = tunnel_endpoint().url) {
  const auto& s = mysql_server();
  records::Connection c;
  c.id = "tunnel-profile";
  c.name = "tunnel";
  c.db_type = records::DbType::mariadb;
  c.host = s.host;
  c.port = static_cast<uint16_t>(s.port);
  c.username = s.user;
  c.password = s.password;
  c.database = s.database;
  records::HttpTunnelConfig t;
  t.enabled = true;
  t.url = url;
  t.key = tunnel_endpoint().key;
  c.http_tunnel = t;
  return c;
}

}  // namespace quorsql::testenv
