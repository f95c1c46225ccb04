// A pooled connection held for a whole import run, so the statements of a
// transaction share one session. Belongs to the run's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/error.hpp"

namespace quorsql::import {

// A pooled connection held for the whole run, so a transaction's statements
// share a session. One that cannot even roll back is let go of, and the
// next use takes a new one: while the server is down that use throws the
// pool's error, so nothing ever runs on an empty lease.
//
// Inside the run's own transaction (begin_whole) a transaction() is a
// savepoint of it, and a connection let go of is not replaced: the rows
// before it went with it, so the next use throws.
template <typename PoolT>
class HeldConnection {
 public:
  explicit HeldConnection(std::shared_ptr<PoolT> pool)
      : pool_(std::move(pool)), lease_(pool_->acquire()) {}
  ~HeldConnection() { roll_back_whole(); }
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
    if (whole_) return savepoint(work);
    bracket(begin, "COMMIT", "ROLLBACK", work);
  }
  // `work`, undone alone when it fails inside the run's own transaction
  // (where a failed statement would otherwise end the transaction).
  void guarded(const std::function<void()>& work) {
    if (whole_)
      savepoint(work);
    else
      work();
  }

  // The run's own transaction, from `begin` to commit_whole().
  void begin_whole(const char* begin) {
    live()->execute(begin);
    whole_ = true;
  }
  // Throws the driver's text, with nothing of the transaction kept.
  void commit_whole() {
    live()->execute("COMMIT");
    whole_ = false;
  }
  // Nothing of the run's own transaction is kept; a connection that cannot
  // roll back is let go of. Never throws.
  void roll_back_whole() noexcept {
    if (!whole_) return;
    whole_ = false;
    if (!lease_) return;
    try {
      (*lease_)->execute("ROLLBACK");
    } catch (...) {
      let_go();
    }
  }

 private:
  typename PoolT::Lease& live() {
    if (!lease_) {
      if (whole_) throw Error("the connection to the server was lost");
      lease_.emplace(pool_->acquire());
    }
    return *lease_;
  }
  void let_go() noexcept {
    if (lease_) lease_->discard();
    lease_.reset();
  }
  void savepoint(const std::function<void()>& work) {
    bracket("SAVEPOINT quorsql_rows", "RELEASE SAVEPOINT quorsql_rows",
            "ROLLBACK TO SAVEPOINT quorsql_rows", work);
  }
  // `work` between `open` and `keep`, or `undo` when it fails. Whatever
  // stops the work (also bad_alloc), the lease never goes back to the pool
  // inside the transaction.
  void bracket(const char* open, const char* keep, const char* undo,
               const std::function<void()>& work) {
    live()->execute(open);
    try {
      work();
      live()->execute(keep);
    } catch (...) {
      try {
        live()->execute(undo);
      } catch (...) {
        let_go();
      }
      throw;
    }
  }

  std::shared_ptr<PoolT> pool_;
  std::optional<typename PoolT::Lease> lease_;
  bool whole_ = false;
};

}  // namespace quorsql::import
