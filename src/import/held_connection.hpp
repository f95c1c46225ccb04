// A pooled connection held for a whole import run, so the statements of a
// transaction share one session. Belongs to the run's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace quorsql::import {

// A pooled connection held for the whole run, so a transaction's statements
// share a session. One that cannot even roll back is let go of, and the
// next use takes a new one: while the server is down that use throws the
// pool's error, so nothing ever runs on an empty lease.
template <typename PoolT>
class HeldConnection {
 public:
  explicit HeldConnection(std::shared_ptr<PoolT> pool)
      : pool_(std::move(pool)), lease_(pool_->acquire()) {}
  auto& operator*() { return *live(); }
  // True when the connection is gone (a server that went away or restarted):
  // it is let go of, and the next use tries a new one.
  bool lost() {
    if (lease_ && !(*lease_)->connected()) {
      lease_->discard();
      lease_.reset();
    }
    return !lease_;
  }
  void transaction(const char* begin, const std::function<void()>& work) {
    live()->execute(begin);
    // Whatever stops the work (also bad_alloc), the lease never goes back
    // to the pool inside the transaction.
    try {
      work();
      live()->execute("COMMIT");
    } catch (...) {
      try {
        live()->execute("ROLLBACK");
      } catch (...) {
        if (lease_) lease_->discard();
        lease_.reset();
      }
      throw;
    }
  }

 private:
  typename PoolT::Lease& live() {
    if (!lease_) lease_.emplace(pool_->acquire());
    return *lease_;
  }

  std::shared_ptr<PoolT> pool_;
  std::optional<typename PoolT::Lease> lease_;
};

}  // namespace quorsql::import
