// Connect options for the MariaDB of scripts/testenv, with the session
// statement the program's pools run, for tests that open their own session.
#pragma once

#include "engines/mysql/mysql_connection.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::mysql {

inline ConnectOptions test_server_options() {
  const auto& s = testenv::mysql_server();
  ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = s.user;
  o.password = s.password;
  o.database = s.database;
  o.session_statement = kSessionStatement;
  return o;
}

}  // namespace quorsql::engines::mysql
