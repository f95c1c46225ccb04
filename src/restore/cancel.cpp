#include "restore/cancel.hpp"

#include <atomic>
#include <string>

#include "restore/run.hpp"
#include "restore/texts.hpp"

namespace quorsql::restore {

bool cancel_seen() { return restore_cancel_requested().load(std::memory_order_relaxed); }
Error cancelled() { return Error(std::string(texts::kCancelled)); }

std::atomic<bool>& restore_cancel_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void cancel_restore_database() {
  restore_cancel_requested().store(true, std::memory_order_relaxed);
}
}  // namespace quorsql::restore
