// Which MySQL-family failures leave no connection behind: the server went
// away, was shut down or restarted, the session was killed, or the server
// cannot be reached to take a new one. Pure; callable from any thread.
#pragma once

#include "core/error.hpp"

namespace quorsql::connections {

// True when `e` says the connection (or the server) is gone, on either road.
inline bool mysql_connection_lost(const Error& e) noexcept {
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

}  // namespace quorsql::connections
