// A cancel request for whatever statement a PostgreSQL connection is
// running, taken from the connection while it is idle and fired later,
// typically from another thread while the connection's own thread waits
// on a long statement. It opens a connection of its own to the server, so
// it never touches the session it cancels. Not copyable.
//
// fire() is safe from any thread, also while the connection is in use;
// make and destroy the handle on the thread that owns the connection, and
// destroy it only once no thread fires it any more.
#pragma once

#include "engines/postgres/pg_connection.hpp"

namespace quorsql::engines::postgres {

class CancelHandle {
 public:
  // REQUIRES: `conn` is connected. Holds no reference to `conn`.
  explicit CancelHandle(Connection& conn);
  ~CancelHandle();
  CancelHandle(const CancelHandle&) = delete;
  CancelHandle& operator=(const CancelHandle&) = delete;

  // Asks the server to cancel the statement running now, if any; true when
  // the request was delivered (whether a statement stopped is the server's
  // affair). A handle libpq could not make sends nothing and answers false.
  bool fire() noexcept;

 private:
  PGcancel* cancel_;
};

}  // namespace quorsql::engines::postgres
