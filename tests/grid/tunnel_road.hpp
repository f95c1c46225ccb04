// The HTTP-tunnel road to a scratch database of the grid tests: the same
// MariaDB database, reached through the endpoint that scripts/testenv
// serves in front of it.
#pragma once

#include "records/connection.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::grid::testing {

inline records::Connection tunnel_to(const records::Connection& direct) {
  records::Connection c = testenv::tunnel_profile();
  c.id = direct.id + "-tunnel";
  c.database = direct.database;
  return c;
}

}  // namespace quorsql::grid::testing
