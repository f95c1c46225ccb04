// The connect options and the saved profile of one node of the test Galera
// cluster (testenv::galera_cluster(), node 0 first), for tests that write on
// one node and read what the others hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_writer.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "records/connection.hpp"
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

// A saved profile of the node, on `database` (none when empty).
inline records::Connection galera_node_profile(std::size_t node, const std::string& database) {
  const auto& c = testenv::galera_cluster();
  records::Connection p;
  p.id = unique_name("galera-");
  p.name = "Galera node " + std::to_string(node + 1);
  p.db_type = records::DbType::mariadb;
  p.host = c.host;
  p.port = static_cast<uint16_t>(c.ports.at(node));
  p.username = c.user;
  p.password = c.password;
  if (!database.empty()) p.database = database;
  return p;
}

// The same as a command's "conn" argument, with no database of its own.
inline std::string galera_node_profile_json(std::size_t node) {
  const records::Connection p = galera_node_profile(node, "");
  return "{\"id\":" + core::json_string(p.id) + ",\"name\":" + core::json_string(p.name) +
         ",\"db_type\":\"mariadb\",\"host\":" + core::json_string(p.host) +
         ",\"port\":" + std::to_string(p.port) + ",\"username\":" + core::json_string(p.username) +
         ",\"password\":" + core::json_string(p.password) + "}";
}

}  // namespace quorsql::test
