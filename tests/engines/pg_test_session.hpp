// Connect options for the PostgreSQL of scripts/testenv, for tests that open
// their own session.
#pragma once

#include "engines/postgres/pg_connection.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::postgres {

inline ConnectOptions test_server_options() {
  const auto& s = testenv::postgres_server();
  ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = s.user;
  o.password = s.password;
  o.database = s.database;
  return o;
}

}  // namespace quorsql::engines::postgres
