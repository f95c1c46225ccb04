// A stop for the statements of one SQLite database that lasts: SQLite
// forgets an interrupt that comes before its statement starts stepping, so
// the guard also raises a flag that a progress handler reads every 1000
// virtual-machine steps for as long as the guard lives.
//
// The guard is made, kept and destroyed on the thread that uses the
// database; the function of stopper() may be called from any thread, but
// only while the guard lives. Not copyable.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::engines::sqlite {

class StopGuard {
 public:
  // Installs the progress handler on `db`. REQUIRES: `db` outlives the
  // guard and has no other progress handler.
  explicit StopGuard(Database& db);
  // Removes the progress handler. REQUIRES: no thread calls the stopper
  // any more.
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;

  // Stops the running statement and every later one on the database (each
  // fails with SQLITE_INTERRUPT) until the guard goes.
  std::function<void()> stopper() const;

 private:
  Database& db_;
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quorsql::engines::sqlite
