// Which MySQL-family and PostgreSQL failures leave no connection behind: the server went
// away, was shut down or restarted, the session was killed, or the server
// cannot be reached to take a new one. Pure; callable from any thread.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "engines/mysql/mysql_connection_ended.hpp"

namespace quorsql::connections {

// True when `e` says the connection (or the server) is gone, on either road.
inline bool mysql_connection_lost(const Error& e) noexcept {
  // Over the tunnel also a write whose reply was lost and whose outcome the
  // endpoint could not tell (tunnels::http::tunnel_outcome_unknown): the
  // work cannot go on as if it knew what was stored.
  if (e.kind() == ErrorKind::tunnel_no_answer) return true;
  return e.kind() == ErrorKind::mysql && e.code() >= 0 &&
         engines::mysql::ends_connection(static_cast<unsigned>(e.code()));
}

// True when `e` says a PostgreSQL connection is gone: a failure libpq made
// itself (no SQLSTATE: the socket ended or broke), a connection exception
// (class 08), or the server ending the session as it shut down (57P01 to
// 57P03).
inline bool pg_connection_lost(const Error& e) noexcept {
  if (e.kind() != ErrorKind::postgres) return false;
  const std::string_view state = e.sqlstate();
  return state.empty() || state.starts_with("08") || state == "57P01" || state == "57P02" ||
         state == "57P03";
}

// Either of the above, by the engine `e` came from.
inline bool connection_lost(const Error& e) noexcept {
  return mysql_connection_lost(e) || pg_connection_lost(e);
}

}  // namespace quorsql::connections
