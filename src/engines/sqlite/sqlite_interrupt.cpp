/*
 * Combines a lasting flag with an immediate interrupt.
 */
#include "engines/sqlite/sqlite_interrupt.hpp"

namespace quorsql::engines::sqlite {
namespace {

// A non-zero answer makes SQLite end the running statement.
int stop_when_flagged(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

}  // namespace

StopGuard::StopGuard(Database& db) : db_(db) {
  sqlite3_progress_handler(db_.raw(), 1000, &stop_when_flagged, stopped_.get());
}

StopGuard::~StopGuard() { sqlite3_progress_handler(db_.raw(), 0, nullptr, nullptr); }

std::function<void()> StopGuard::stopper() const {
  return [db = &db_, stopped = stopped_] {
    // The flag is raised before the interrupt, so a statement starting in between still meets it.
    stopped->store(true);
    db->interrupt();
  };
}

}  // namespace quorsql::engines::sqlite
