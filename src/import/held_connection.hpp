// A pooled connection held for a whole import run, so the statements of a
// transaction share one session. Belongs to the run's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace quorsql::import {

// A pooled connection held for the whole run, so a transaction's statements
// share a session. One that cannot even roll back is replaced.
template <typename PoolT>
class HeldConnection {
 public:
  explicit HeldConnection(std::shared_ptr<PoolT> pool)
      : pool_(std::move(pool)), lease_(pool_->acquire()) {}
  auto& operator*() { return **lease_; }
  void transaction(const char* begin, const std::function<void()>& work) {
    (*lease_)->execute(begin);
    // Whatever stops the work (also bad_alloc), the lease never goes back
    // to the pool inside the transaction.
    try {
      work();
      (*lease_)->execute("COMMIT");
    } catch (...) {
      try {
        (*lease_)->execute("ROLLBACK");
      } catch (...) {
        lease_->discard();
        lease_.reset();
        lease_.emplace(pool_->acquire());
      }
      throw;
    }
  }

 private:
  std::shared_ptr<PoolT> pool_;
  std::optional<typename PoolT::Lease> lease_;
};

}  // namespace quorsql::import
