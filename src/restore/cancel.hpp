// The cancel of a restore: each run has one of its own, filed under the
// window that started it, so cancel_restore_database stops the runs of the
// window that asks and no other's. The run reads it between statements.
// Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/error.hpp"

namespace quorsql::restore {

class RunCancel {
 public:
  // `window`: the id of the window that started the run (0: none).
  explicit RunCancel(std::uint64_t window);
  ~RunCancel();
  RunCancel(const RunCancel&) = delete;
  RunCancel& operator=(const RunCancel&) = delete;

  // True once a cancel came after the run started.
  bool seen() const { return flag_->load(std::memory_order_relaxed); }
  // Cancels this run alone (the program's end does).
  void request() { flag_->store(true, std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::uint64_t id_;
};

// The error of a run that saw its cancel.
Error cancelled();

}  // namespace quorsql::restore
