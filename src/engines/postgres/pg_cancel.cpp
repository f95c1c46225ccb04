/*
 * Wraps libpq's cancel object: the constructor takes it from the connection, fire() sends the
 * request, the destructor frees it.
 */
#include "engines/postgres/pg_cancel.hpp"

namespace quorsql::engines::postgres {

CancelHandle::CancelHandle(Connection& conn) : cancel_(PQgetCancel(conn.raw())) {}

CancelHandle::~CancelHandle() {
  if (cancel_) PQfreeCancel(cancel_);
}

bool CancelHandle::fire() noexcept {
  char err[256];
  return cancel_ && PQcancel(cancel_, err, sizeof err) == 1;
}

}  // namespace quorsql::engines::postgres
