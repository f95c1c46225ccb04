// Which MySQL-family and PostgreSQL failures leave no connection behind: the server went
// away, was shut down or restarted, the session was killed, or the server
// cannot be reached to take a new one. Pure; callable from any thread.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace quorsql::connections {

// True when `e` says the connection (or the server) is gone, on either road.
inline bool mysql_connection_lost(const Error& e) noexcept {
  // Over the tunnel also a write whose reply was lost and whose outcome the
  // endpoint could not tell (tunnels::http::tunnel_outcome_unknown): the
  // work cannot go on as if it knew what was stored.
  if (e.kind() == ErrorKind::tunnel_no_answer) return true;
  if (e.kind() != ErrorKind::mysql) return false;
  switch (e.code()) {
    case 1053:  // server shutdown in progress
    case 1927:  // connection killed
    case 2002:  // cannot connect (socket)
    case 2003:  // cannot connect (TCP)
    case 2006:  // server has gone away
    case 2013:  // lost connection during query
    case 2026:  // the TLS layer under the connection ended (a killed server)
    case 2055:  // lost connection (with system error)
    case 4031:  // disconnected by the server for inactivity
      return true;
    default:
      return false;
  }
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
