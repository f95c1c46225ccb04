// What the benchmark programs share: reading their settings from the
// environment and the profile of the test server they measure.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/connection.hpp"

namespace quorsql::bench {

// The variable's value, else `fallback`; without either the program ends
// with status 2 and says which variable is missing.
inline std::string env(const char* name, const char* fallback = nullptr) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') return v;
  if (fallback != nullptr) return fallback;
  std::fprintf(stderr, "[bench] %s is not set\n", name);
  std::exit(2);
}

// The MariaDB or PostgreSQL test server as a profile with id `id`, on plain
// TCP as the peer tools run, so TLS does not decide the figure.
inline records::Connection server_profile(bool pg, const std::string& id) {
  const std::string prefix = pg ? "QUORSQL_TEST_PG_" : "QUORSQL_TEST_MYSQL_";
  records::Connection conn;
  conn.id = id;
  conn.db_type = pg ? records::DbType::postgres : records::DbType::mariadb;
  conn.host = env((prefix + "HOST").c_str());
  conn.port = static_cast<uint16_t>(std::stoi(env((prefix + "PORT").c_str())));
  conn.username = env((prefix + "USER").c_str());
  conn.password = env((prefix + "PASSWORD").c_str());
  conn.ssl = records::SslConfig{};
  conn.ssl->enabled = true;
  conn.ssl->mode = "disable";
  return conn;
}

}  // namespace quorsql::bench
