// The connect options and the saved profile of one node of the test Galera
// cluster (testenv::galera_cluster(), node 0 first), for tests that write on
// one node and read what the others hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_writer.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "support/scratch_db.hpp"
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

// A command's "conn" argument for the node, with no database of its own.
inline std::string galera_node_profile_json(std::size_t node) {
  const auto& c = testenv::galera_cluster();
  return "{\"id\":" + core::json_string(unique_name("galera-")) + ",\"name\":" +
         core::json_string("node " + std::to_string(node + 1)) +
         ",\"db_type\":\"mariadb\",\"host\":" + core::json_string(c.host) +
         ",\"port\":" + std::to_string(c.ports.at(node)) +
         ",\"username\":" + core::json_string(c.user) +
         ",\"password\":" + core::json_string(c.password) + "}";
}

}  // namespace quorsql::test
