/*
 * Discards the leased connection before closing its pool, since closing waits for leases still
 * out.
 */
#include "connections/scoped_sqlite_lease.hpp"

namespace quorsql::connections {

ScopedSqliteLease::ScopedSqliteLease(const records::Connection& conn)
    : pool_(get_sqlite_pool(conn)), lease_(pool_->acquire()) {}

ScopedSqliteLease::~ScopedSqliteLease() {
  lease_.discard();
  pool_->close();
}

}  // namespace quorsql::connections
