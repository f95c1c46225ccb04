// A pool of database connections of one kind (MySQL, PostgreSQL, SQLite or,
// in tests, a fake): at most `max_connections` open at once, waiting callers
// served strictly in arrival order, an idle connection tested before it is
// handed out, idle and over-age connections closed, and a close that waits
// for the connections still in use.
//
// Thread safety: a Pool is shared through std::shared_ptr (the pool handle)
// and every member may be called from any thread. Its one mutex is never held
// while a connection is opened, tested or closed, so a slow server delays
// only the callers of this pool.
//
// A lease that ran the user's own SQL is marked (reset_on_return); it comes
// back through the pool's session reset, and a connection that cannot be
// reset is closed, so a later borrower never inherits a moved default
// database or schema, changed session settings or an open transaction.
// Every connection given back, marked or not, then meets the pool's return
// test (the engine's own idle state): one in a transaction, lost, or whose
// state cannot be known is closed, never kept for the next borrower.
//
// The clock and the connection factory are injected so the bookkeeping can
// be tested with a fake clock and fake connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quorsql::connections {

inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";

// Time source of a pool. `wait` blocks on `cv` for at most until `deadline`
// (or less: callers re-check their condition and the time in a loop).
class PoolClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~PoolClock() = default;
  virtual time_point now() = 0;
  virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) = 0;
};

// The steady clock; the clock of every pool outside tests.
std::shared_ptr<PoolClock> steady_pool_clock();

struct PoolSettings {
  std::size_t max_connections = 10;
  std::chrono::seconds acquire_timeout{30};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  bool test_before_use = true;
  // A connection given back less than this long ago is tested by its quick
  // test (when the pool has one): a look at its socket instead of a round
  // trip to the server. Where the quick test is not sure, the full test runs.
  std::chrono::milliseconds quick_test_within{1000};
};

// Keeps pools with the steady clock tidy while nobody uses them: closes
// idle and over-age connections every few seconds. Holds only weak
// references, so a pool whose last handle is released simply disappears.
void register_for_reaping(std::weak_ptr<void> pool, std::function<void()> reap);

template <typename C>
class Pool : public std::enable_shared_from_this<Pool<C>> {
 public:
  // Opens one connection, after-connect statements included; throws Error
  // with the driver's text on failure.
  using Factory = std::function<std::unique_ptr<C>()>;
  // Answers whether an idle connection still works.
  using Test = std::function<bool(C&)>;
  // Brings a connection back to the state the factory opened it in;
  // false (or a throw) means it could not, and it is closed.
  using Reset = std::function<bool(C&)>;
  // Answers whether a connection given back may wait for the next
  // borrower; false (or a throw) closes it.
  using ReturnTest = std::function<bool(C&)>;

  // A borrowed connection; gives it back when destroyed. Keeps the pool
  // alive. Not copyable; one thread at a time.
  class Lease {
   public:
    Lease(Lease&& o) noexcept
        : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)), born_(o.born_), reset_(o.reset_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (pool_ && conn_) pool_->give_back(std::move(conn_), born_, reset_);
    }
    C& operator*() const { return *conn_; }
    C* operator->() const { return conn_.get(); }
    // For a connection the caller found broken: it is closed instead of
    // going back to the pool.
    void discard() {
      if (pool_ && conn_) pool_->drop(std::move(conn_));
    }
    // For a connection that ran SQL the program did not write: it goes
    // back through the pool's session reset (or is closed).
    void reset_on_return() { reset_ = true; }

   private:
    friend class Pool;
    Lease(std::shared_ptr<Pool> p, std::unique_ptr<C> c, PoolClock::time_point born)
        : pool_(std::move(p)), conn_(std::move(c)), born_(born) {}
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<C> conn_;
    PoolClock::time_point born_;
    bool reset_ = false;
  };

  // Creates the pool and opens its first connection at once (it then waits
  // idle); throws the factory's Error, or kPoolTimedOut.
  static std::shared_ptr<Pool> create(PoolSettings settings, Factory factory, Test test,
                                      std::shared_ptr<PoolClock> clock = steady_pool_clock()) {
    const bool real_clock = clock == steady_pool_clock();
    std::shared_ptr<Pool> p(
        new Pool(settings, std::move(factory), std::move(test), std::move(clock)));
    { Lease first = p->acquire(); }
    if (real_clock) {
      std::weak_ptr<Pool> weak = p;
      register_for_reaping(weak, [weak] {
        if (auto live = weak.lock()) live->reap();
      });
    }
    return p;
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Waits in arrival order for a connection: an idle one (tested first) or
  // a new one while fewer than the maximum are open. Throws kPoolClosed,
  // kPoolTimedOut after the acquire timeout, or the factory's Error.
  Lease acquire() {
    std::unique_lock lock(mu_);
    const auto deadline = clock_->now() + settings_.acquire_timeout;
    Waiter me;
    waiters_.push_back(&me);
    for (;;) {
      reap_locked(lock);
      if (closed_) {
        leave(me);
        throw Error(kPoolClosed);
      }
      if (waiters_.front() == &me) {
        if (!idle_.empty()) {
          Idle item = std::move(idle_.back());
          idle_.pop_back();
          leave(me);
          const bool recent =
              quick_test_ && clock_->now() - item.since < settings_.quick_test_within;
          const Test quick = recent ? quick_test_ : Test();
          lock.unlock();
          if (!settings_.test_before_use || (quick && quick(*item.conn)) || test_(*item.conn)) {
            return Lease(this->shared_from_this(), std::move(item.conn), item.born);
          }
          close_connection(std::move(item.conn));
          lock.lock();
          waiters_.push_front(&me);
          continue;
        }
        if (open_ < settings_.max_connections) {
          ++open_;
          leave(me);
          lock.unlock();
          std::unique_ptr<C> conn;
          try {
            conn = factory_();
          } catch (...) {
            lock.lock();
            --open_;
            cv_.notify_all();
            throw;
          }
          return Lease(this->shared_from_this(), std::move(conn), clock_->now());
        }
      }
      if (clock_->now() >= deadline) {
        leave(me);
        throw Error(kPoolTimedOut);
      }
      clock_->wait(cv_, lock, deadline);
    }
  }

  // Marks the pool closed (every later acquire fails), closes the idle
  // connections and, when `wait`, waits until the borrowed ones have come
  // back and been closed (else they close as they come back). Safe to call
  // more than once. REQUIRES (when waiting): the caller holds no lease of
  // this pool.
  void close(bool wait = true) {
    std::vector<Idle> idle;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      idle.swap(idle_);
      open_ -= idle.size();
      cv_.notify_all();
    }
    for (auto& item : idle) item.conn.reset();
    if (!wait) return;
    std::unique_lock lock(mu_);
    while (open_ > 0) clock_->wait(cv_, lock, clock_->now() + std::chrono::seconds(1));
  }

  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Open connections, idle and borrowed (for tests and diagnostics).
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return open_;
  }
  std::size_t idle_count() const {
    std::lock_guard lock(mu_);
    return idle_.size();
  }
  // Callers waiting in acquire().
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }
  const PoolSettings& settings() const { return settings_; }

  // The session reset for leases marked reset_on_return. Without one such a
  // connection is closed when it comes back. Set it before handing the
  // pool out.
  void set_session_reset(Reset reset) {
    std::lock_guard lock(mu_);
    reset_ = std::move(reset);
  }
  // The return test every connection given back meets (after the session
  // reset of a marked lease). Without one every connection is kept. Set it
  // before handing the pool out.
  void set_return_test(ReturnTest test) {
    std::lock_guard lock(mu_);
    return_test_ = std::move(test);
  }
  // The quick test of connections given back a moment ago: true only when
  // the connection is surely alive. Set it before handing the pool out.
  void set_quick_test(Test quick) {
    std::lock_guard lock(mu_);
    quick_test_ = std::move(quick);
  }
  // Where the program's own statements address their tables when the
  // connection type has no fixed name for it (PostgreSQL: the schema a fresh
  // connection starts in). Empty until set.
  void set_home(std::string home) {
    std::lock_guard lock(mu_);
    home_ = std::move(home);
  }
  std::string home() const {
    std::lock_guard lock(mu_);
    return home_;
  }

  // Closes idle connections past the idle timeout or the maximum lifetime.
  void reap() {
    std::unique_lock lock(mu_);
    reap_locked(lock);
  }

 private:
  struct Waiter {};
  struct Idle {
    std::unique_ptr<C> conn;
    PoolClock::time_point born;
    PoolClock::time_point since;
  };

  Pool(PoolSettings s, Factory f, Test t, std::shared_ptr<PoolClock> clock)
      : settings_(s), factory_(std::move(f)), test_(std::move(t)), clock_(std::move(clock)) {}

  void leave(Waiter& me) {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (*it == &me) {
        waiters_.erase(it);
        break;
      }
    }
    cv_.notify_all();
  }

  // REQUIRES: `lock` holds mu_; it is released while connections close.
  void reap_locked(std::unique_lock<std::mutex>& lock) {
    const auto now = clock_->now();
    std::vector<std::unique_ptr<C>> expired;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - it->since >= settings_.idle_timeout || now - it->born >= settings_.max_lifetime) {
        expired.push_back(std::move(it->conn));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    if (expired.empty()) return;
    open_ -= expired.size();
    cv_.notify_all();
    lock.unlock();
    expired.clear();
    lock.lock();
  }

  void give_back(std::unique_ptr<C> conn, PoolClock::time_point born, bool reset) {
    std::unique_lock lock(mu_);
    if (!closed_) {
      Reset r = reset ? reset_ : Reset();
      ReturnTest fit = return_test_;
      lock.unlock();
      if ((reset && !run_reset(r, *conn)) || (fit && !run_reset(fit, *conn))) {
        close_connection(std::move(conn));
        return;
      }
      lock.lock();
    }
    const auto now = clock_->now();
    if (closed_ || now - born >= settings_.max_lifetime) {
      lock.unlock();
      close_connection(std::move(conn));
      return;
    }
    idle_.push_back({std::move(conn), born, now});
    cv_.notify_all();
  }

  void drop(std::unique_ptr<C> conn) { close_connection(std::move(conn)); }

  // Runs a reset or a return test outside the lock; called from a lease's
  // destructor, so a failure only means the connection is closed instead of
  // reused.
  static bool run_reset(const Reset& r, C& conn) noexcept {
    if (!r) return false;
    try {
      return r(conn);
    } catch (const std::exception&) {
      return false;
    }
  }

  // Closes outside the lock, then frees the slot.
  void close_connection(std::unique_ptr<C> conn) {
    conn.reset();
    std::lock_guard lock(mu_);
    --open_;
    cv_.notify_all();
  }

  const PoolSettings settings_;
  const Factory factory_;
  const Test test_;
  Test quick_test_;
  const std::shared_ptr<PoolClock> clock_;

  mutable std::mutex mu_;
  Reset reset_;
  ReturnTest return_test_;
  std::string home_;
  std::condition_variable cv_;
  std::deque<Waiter*> waiters_;  // arrival order; only the front may take
  std::vector<Idle> idle_;       // most recently returned last
  std::size_t open_ = 0;         // idle + borrowed + being opened
  bool closed_ = false;
};

}  // namespace quorsql::connections
