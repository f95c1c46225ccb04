// Which MySQL-family error numbers say that the connection is gone: the
// server went away, was shut down, ended the session (a KILL, an idle
// timeout), or cannot be reached to take a new one. Pure; callable from any
// thread.
#pragma once

namespace quorsql::engines::mysql {

constexpr bool ends_connection(unsigned code) noexcept {
  switch (code) {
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

}  // namespace quorsql::engines::mysql
