// Profiles and connect options for the real servers of scripts/testenv, as
// the user interface would send them. Header only, so only the test
// binaries that include it need the records library.
#pragma once

#include <cstdint>
#include <string>

#include "records/connection.hpp"
#include "support/testenv.hpp"

namespace quorsql::test {

// The test server's own account and default database for `engine` (the
// MySQL family reaches MariaDB); `name` stays empty.
// REQUIRES: engine is not SQLite or SQL Server.
inline records::Connection server_profile(records::DbType engine, const std::string& id) {
  records::Connection c;
  c.id = id;
  c.db_type = engine;
  auto fill = [&c](const auto& s) {
    c.host = s.host;
    c.port = static_cast<uint16_t>(s.port);
    c.username = s.user;
    c.password = s.password;
    c.database = s.database;
  };
  if (engine == records::DbType::postgres)
    fill(testenv::postgres_server());
  else
    fill(testenv::mysql_server());
  return c;
}

inline records::Connection mysql_profile(const std::string& id = "mysql-profile") {
  records::Connection c = server_profile(records::DbType::mariadb, id);
  c.name = "MariaDB";
  return c;
}

inline records::Connection pg_profile(const std::string& id = "pg-profile") {
  records::Connection c = server_profile(records::DbType::postgres, id);
  c.name = "PostgreSQL";
  return c;
}

// SSL settings of a profile: `mode` and an optional CA file.
inline records::SslConfig ssl(const std::string& mode, const std::string& ca = "") {
  records::SslConfig s;
  s.enabled = true;
  s.mode = mode;
  if (!ca.empty()) s.ca_cert = ca;
  return s;
}

}  // namespace quorsql::test
