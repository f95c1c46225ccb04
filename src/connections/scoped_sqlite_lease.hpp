// One SQLite file opened for one operation: a pool of its own on the file
// the profile names (see get_sqlite_pool) and one connection leased from it
// for the object's life. Destruction closes the connection and then the
// pool, also when the operation ends in an error, so the file is free by the
// time the caller answers.
//
// Not copyable or movable; one thread at a time.
#pragma once

#include <memory>

#include "connections/pool_registry.hpp"

namespace quorsql::connections {

class ScopedSqliteLease {
 public:
  // Opens the file and leases its connection. Throws Error with the
  // driver's or the pool's text; nothing stays open then.
  explicit ScopedSqliteLease(const records::Connection& conn);
  // Closes the connection (whatever state it is in: an open transaction
  // ends with it), then the pool, waiting for any further lease taken
  // from pool().
  ~ScopedSqliteLease();
  ScopedSqliteLease(const ScopedSqliteLease&) = delete;
  ScopedSqliteLease& operator=(const ScopedSqliteLease&) = delete;

  engines::sqlite::Database& operator*() const { return *lease_; }
  engines::sqlite::Database* operator->() const { return lease_.operator->(); }

  // The pool the connection came from; closed with this object.
  const std::shared_ptr<SqlitePool>& pool() const { return pool_; }

 private:
  std::shared_ptr<SqlitePool> pool_;
  SqlitePool::Lease lease_;
};

}  // namespace quorsql::connections
