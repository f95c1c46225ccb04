// Profiles for the real test servers, as the user interface would send them.
#pragma once

#include <string>

#include "records/connection.hpp"
#include "support/testenv.hpp"

namespace quorsql::connections::test {

// The id leads the pool key ("registry-key:user@host:port/database"), so a test that passes an id
// of its own gets cached pools apart from those of other tests.
inline records::Connection mysql_profile(const std::string& id = "mysql-profile") {
  const auto& s = testenv::mysql_server();
  records::Connection c;
  c.id = id;
  c.name = "MariaDB";
  c.db_type = records::DbType::mariadb;
  c.host = s.host;
  c.port = static_cast<uint16_t>(s.port);
  c.username = s.user;
  c.password = s.password;
  c.database = s.database;
  return c;
}

// May share an id with a MySQL profile: forgetting the pools of that id then drops the cached
// pools of both kinds.
inline records::Connection pg_profile(const std::string& id = "pg-profile") {
  const auto& s = testenv::postgres_server();
  records::Connection c;
  c.id = id;
  c.name = "PostgreSQL";
  c.db_type = records::DbType::postgres;
  c.host = s.host;
  c.port = static_cast<uint16_t>(s.port);
  c.username = s.user;
  c.password = s.password;
  c.database = s.database;
  return c;
}

inline records::SslConfig ssl(const std::string& mode, const std::string& ca = "") {
  records::SslConfig s;
  s.enabled = true;
  s.mode = mode;
  // An empty ca leaves ca_cert as the record's default instead of assigning an empty path.
  if (!ca.empty()) s.ca_cert = ca;
  return s;
}

}  // namespace quorsql::connections::test
