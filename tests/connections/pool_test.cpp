/*
 * Drives the Pool template with fake connections and a hand-moved clock, so limits of many minutes
 * are checked without a server or a real wait. The opener numbers connections from 1 and the
 * fake's destructor counts closings, so a test tells reuse from replacement by a connection's id
 * and the shared counters. A lease gives its connection back when it goes out of scope, which is
 * why many steps sit in a block of their own. Tests with threads first wait for the pool to report
 * a waiter or its closing, and only then take the next step.
 */
#include "connections/pool.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace quorsql::connections {
namespace {

using namespace std::chrono_literals;

// Time starts at 1 s and moves only through advance(). The count is atomic because waiting threads
// read it while the test moves it.
class FakeClock final : public PoolClock {
 public:
  time_point now() override { return time_point(std::chrono::nanoseconds(ns_.load())); }
  // Real waits are short so waiters notice the fake time moving on.
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point) override {
    // The deadline is ignored, so a return from here does not mean it has passed: the caller has
    // to look at now() again.
    cv.wait_for(lock, 1ms);
  }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<int64_t> ns_{1'000'000'000};
};

struct Counters {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> in_use{0};
  std::atomic<int> max_in_use{0};
  std::atomic<bool> fail_next{false};
};

// The destructor is what counts a closing, so a copy would count one too many; the opener hands
// each out in a unique_ptr.
struct FakeConn {
  int id;
  bool alive = true;
  bool moved = false;  // as if the user's SQL changed its session
  std::shared_ptr<Counters> counters;
  ~FakeConn() { ++counters->closed; }
};

struct Fixture {
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

  std::shared_ptr<Pool<FakeConn>> make(std::size_t max, bool test_before_use = true) {
    PoolSettings s;
    s.max_connections = max;
    s.test_before_use = test_before_use;
    // The opener holds its own reference to the counters, not the fixture's `this`, so it stays
    // valid for as long as the pool keeps it.
    auto c = counters;
    return Pool<FakeConn>::create(
        s,
        [c] {
          // The exchange makes the failure good for one open only. It throws before `opened` goes
          // up, so a refused open uses no id.
          if (c->fail_next.exchange(false)) throw Error("error returned from database: refused");
          return std::unique_ptr<FakeConn>(new FakeConn{++c->opened, true, false, c});
        },
        [](FakeConn& f) { return f.alive; }, clock);
  }
};

// Polls for at least 5 s before giving up. A failed ASSERT_TRUE leaves only this helper, and needs
// it to return void.
void wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000 && !cond(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(cond());
}

TEST(Pool, CreateOpensTheFirstConnectionOrFails) {
  Fixture f;
  auto pool = f.make(10);
  EXPECT_EQ(f.counters->opened, 1);
  EXPECT_EQ(pool->size(), 1u);
  EXPECT_EQ(pool->idle_count(), 1u);

  // The first connection is opened inside create, so the refusal comes out of make() and not out
  // of a later acquire.
  f.counters->fail_next = true;
  try {
    f.make(10);
    FAIL() << "created";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "error returned from database: refused");
  }
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
  Fixture f;
  auto pool = f.make(1);
  std::vector<int> order;
  std::mutex order_mu;
  std::vector<std::thread> threads;
  {
    auto held = pool->acquire();
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        auto lease = pool->acquire();
        // The number is noted while the lease is still held. With one connection in the pool, the
        // next waiter cannot be served, and so cannot write, before this one is done.
        std::lock_guard lock(order_mu);
        order.push_back(i);
      });
      // The next borrower arrives only once this one is queued.
      wait_until([&] { return pool->waiting() == static_cast<std::size_t>(i + 1); });
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(f.counters->opened, 1);
}

TEST(Pool, AcquireTimesOutAfterThirtySeconds) {
  Fixture f;
  auto pool = f.make(1);
  auto held = pool->acquire();
  std::atomic<bool> done{false};
  std::string error;
  std::thread waiter([&] {
    try {
      pool->acquire();
    } catch (const Error& e) {
      error = e.text();
    }
    done = true;
  });
  wait_until([&] { return pool->waiting() == 1; });
  f.clock->advance(29s);
  // A waiter wakes about every millisecond of real time, so 20 ms give it many chances to time out
  // too early, at 29 s.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done);
  f.clock->advance(1s);
  waiter.join();
  EXPECT_EQ(error, kPoolTimedOut);
  EXPECT_EQ(pool->waiting(), 0u);
}

TEST(Pool, IdleAndOverAgeConnectionsAreClosed) {
  Fixture f;
  auto pool = f.make(10);
  // The idle limit is inclusive: at 599 s the connection stays, at 600 s reap closes it.
  f.clock->advance(599s);
  pool->reap();
  EXPECT_EQ(pool->size(), 1u);
  f.clock->advance(1s);
  pool->reap();
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_EQ(f.counters->closed, 1);

  // A connection in steady use still ends at 1800 s of age.
  { auto l = pool->acquire(); }
  EXPECT_EQ(f.counters->opened, 2);
  // Each hand-out starts the idle time afresh, so the gaps of 500 s stay under the 600 s limit
  // while the age grows to 1500 s.
  for (int i = 0; i < 3; ++i) {
    f.clock->advance(500s);
    auto l = pool->acquire();
    EXPECT_EQ(l->id, 2);
  }
  f.clock->advance(300s);  // 1800 s old, though idle for only 300 s
  {
    auto l = pool->acquire();
    EXPECT_EQ(l->id, 3);
  }
  EXPECT_EQ(f.counters->closed, 2);
  // Past its lifetime while borrowed: closed when given back.
  auto l = pool->acquire();
  f.clock->advance(1800s);
  { auto gone = std::move(l); }
  EXPECT_EQ(f.counters->closed, 3);
  EXPECT_EQ(pool->size(), 0u);
}

TEST(Pool, DeadIdleConnectionIsReplacedBeforeHandOut) {
  Fixture f;
  auto pool = f.make(2);
  {
    auto l = pool->acquire();
    // Dies while borrowed, after its test was passed, so only the next acquire can find out.
    l->alive = false;
  }
  auto l = pool->acquire();
  EXPECT_EQ(l->id, 2);
  EXPECT_EQ(f.counters->closed, 1);
  EXPECT_EQ(pool->size(), 1u);
}

// A connection given back a moment ago is looked at by the quick test; the
// full test runs when that is not sure or the connection waited longer.
TEST(Pool, QuickTestServesRecentlyReturnedConnections) {
  Fixture f;
  int quick = 0, full = 0;
  bool quiet = true;
  auto counted = Pool<FakeConn>::create(
      PoolSettings{},
      [c = f.counters] {
        return std::unique_ptr<FakeConn>(new FakeConn{++c->opened, true, false, c});
      },
      [&](FakeConn& x) {
        ++full;
        return x.alive;
      },
      f.clock);
  counted->set_quick_test([&](FakeConn&) {
    ++quick;
    return quiet;
  });
  struct Step {
    std::chrono::milliseconds idle;
    bool quiet;
    int quick, full;  // totals after the hand-out
  };
  // The quick test counts only below 1000 ms of idling. At 10 ms it is sure and the full test is
  // spared; at 999 ms it is not sure and both run; at 1000 ms only the full test runs; at 0 ms the
  // quick one is enough again.
  for (const Step& s : {Step{10ms, true, 1, 0}, Step{999ms, false, 2, 1}, Step{1000ms, true, 2, 2},
                        Step{0ms, true, 3, 2}}) {
    quiet = s.quiet;
    f.clock->advance(s.idle);
    { auto l = counted->acquire(); }
    EXPECT_EQ(quick, s.quick) << s.idle.count();
    EXPECT_EQ(full, s.full) << s.idle.count();
  }
  // A quick look that is not sure still hands out no dead connection.
  {
    auto l = counted->acquire();
    l->alive = false;
  }
  // This quick test never looks at `alive`; were it sure, it would vouch for the dead connection.
  // Unsure, it leaves the decision to the full test, which refuses it.
  quiet = false;
  auto l = counted->acquire();
  EXPECT_TRUE(l->alive);
}

TEST(Pool, FailedOpenFreesItsSlot) {
  Fixture f;
  auto pool = f.make(1);
  auto first = pool->acquire();
  // Discarding empties the pool's only slot, so the next acquire has to open a connection.
  first.discard();
  f.counters->fail_next = true;
  EXPECT_THROW(pool->acquire(), Error);
  EXPECT_EQ(pool->size(), 0u);
  // Had the failed open kept the slot, this call would wait without end, as nothing moves the fake
  // clock.
  EXPECT_EQ(pool->acquire()->id, 2);
}

TEST(Pool, CloseWaitsForBorrowedConnectionsAndRefusesNewOnes) {
  Fixture f;
  auto pool = f.make(3);
  // Held by pointer so that the lease can be ended at a chosen point with reset().
  auto a = std::make_unique<Pool<FakeConn>::Lease>(pool->acquire());
  auto b = pool->acquire();  // a second connection
  { auto idle = pool->acquire(); }
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    pool->close();
    closed = true;
  });
  // Before the pool is marked closed, an acquire could still succeed, so the refusal is tried only
  // after this.
  wait_until([&] { return pool->is_closed(); });
  try {
    pool->acquire();
    FAIL() << "acquired from a closed pool";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), kPoolClosed);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(closed);
  a.reset();
  { auto gone = std::move(b); }
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_EQ(f.counters->closed, f.counters->opened);
}

TEST(Pool, MarkedLeaseComesBackResetOrIsClosed) {
  Fixture f;
  auto pool = f.make(1);
  std::atomic<int> resets{0};
  std::atomic<bool> reset_works{true};
  pool->set_session_reset([&](FakeConn& c) {
    ++resets;
    if (!reset_works) return false;
    c.moved = false;
    return true;
  });

  {
    auto lease = pool->acquire();
    lease->moved = true;  // unmarked: the program's own SQL, no reset
  }
  EXPECT_EQ(resets, 0);
  {
    auto lease = pool->acquire();
    EXPECT_TRUE(lease->moved);
    lease.reset_on_return();
  }
  EXPECT_EQ(resets, 1);
  {
    auto lease = pool->acquire();
    EXPECT_EQ(lease->id, 1);
    EXPECT_FALSE(lease->moved);
  }

  // A moved lease keeps its mark; a failed or throwing reset closes it.
  reset_works = false;
  {
    auto lease = pool->acquire();
    lease->moved = true;
    lease.reset_on_return();
    // The mark must travel with the move, and the emptied lease must give nothing back when it
    // ends in its turn.
    auto moved_on = std::move(lease);
  }
  EXPECT_EQ(f.counters->closed, 1);
  EXPECT_EQ(pool->size(), 0u);
  // A reset that throws counts as one that failed: the connection is closed and the error does not
  // reach the borrower.
  pool->set_session_reset([](FakeConn&) -> bool { throw Error("lost"); });
  {
    auto lease = pool->acquire();
    EXPECT_EQ(lease->id, 2);
    EXPECT_FALSE(lease->moved);
    lease.reset_on_return();
  }
  EXPECT_EQ(f.counters->closed, 2);
  // Without any reset a marked connection is never reused.
  pool->set_session_reset(nullptr);
  { pool->acquire().reset_on_return(); }
  EXPECT_EQ(f.counters->closed, 3);
  EXPECT_EQ(pool->acquire()->id, 4);
}

// The return test sees every connection given back, after a marked one's
// reset: what it refuses (or throws for) is closed, never handed out again.
TEST(Pool, ReturnTestClosesWhatItRefuses) {
  Fixture f;
  auto pool = f.make(1);
  pool->set_session_reset([](FakeConn& c) {
    c.moved = false;
    return true;
  });
  pool->set_return_test([](FakeConn& c) {
    if (!c.alive) throw Error("lost");
    return !c.moved;
  });
  {
    auto lease = pool->acquire();
    lease->moved = true;
    lease.reset_on_return();
  }
  EXPECT_EQ(f.counters->closed, 0);  // the reset made it fit again
  { pool->acquire()->moved = true; }
  // Unmarked, so no reset ran: `moved` was still set when the return test looked.
  EXPECT_EQ(f.counters->closed, 1);
  EXPECT_EQ(pool->size(), 0u);
  { pool->acquire()->alive = false; }
  EXPECT_EQ(f.counters->closed, 2);
  EXPECT_EQ(pool->idle_count(), 0u);
  auto next = pool->acquire();
  EXPECT_EQ(next->id, 3);
  EXPECT_FALSE(next->moved);
}

TEST(Pool, ManyBorrowersNeverExceedTheMaximum) {
  Fixture f;
  auto pool = f.make(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        auto l = pool->acquire();
        int now = ++f.counters->in_use;
        int prev = f.counters->max_in_use.load();
        // Raises the maximum to `now` unless another thread has already set it as high; a failed
        // exchange reloads `prev` for the next comparison.
        while (now > prev && !f.counters->max_in_use.compare_exchange_weak(prev, now)) {
        }
        std::this_thread::yield();
        // Counted down before the lease ends, so `in_use` never exceeds the number of connections
        // really lent out.
        --f.counters->in_use;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(f.counters->max_in_use, 4);
  // The clock stands still and every connection stays alive, so none is replaced and four opens
  // are enough for all 1000 borrowings.
  EXPECT_LE(f.counters->opened, 4);
  EXPECT_EQ(pool->size(), static_cast<std::size_t>(f.counters->opened - f.counters->closed));
}

}  // namespace
}  // namespace quorsql::connections
