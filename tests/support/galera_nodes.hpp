// The connect options of one node of the test Galera cluster
// (testenv::galera_cluster(), node 0 first), for tests that write on one
// node and read what the others hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engines/mysql/mysql_connection.hpp"
#include "support/testenv.hpp"

namespace quorsql::test {

inline engines::mysql::ConnectOptions galera_node_options(std::size_t node,
                                                          const std::string& database) {
  const auto& c = testenv::galera_cluster();
  engines::mysql::ConnectOptions o;
  o.host = c.host;
  o.port = static_cast<uint16_t>(c.ports.at(node));
  o.user = c.user;
  o.password = c.password;
  o.database = database;
  return o;
}

}  // namespace quorsql::test
