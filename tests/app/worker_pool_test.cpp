/*
 * Checks how the worker pool grows to its thread limit, queues the rest, retires idle threads and
 * reports a pause in the work. Tests that need busy workers park tasks in a Gate, wait until the
 * expected number has arrived, look at the pool and then release them. Results come back through
 * atomics or a vector under a mutex, and are mostly polled with a time limit, so a pool that
 * stalls fails a test instead of hanging it.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/worker_pool.hpp"

namespace quorsql::core {
namespace {

using namespace std::chrono_literals;

// Holds tasks until released.
struct Gate {
  std::mutex mu;
  // Serves both directions: workers wait on it for open, and the test waits on it for the number
  // of arrivals.
  std::condition_variable cv;
  bool open = false;
  // Counts arrivals and is not lowered on release, so it tells how many tasks have reached the
  // gate so far.
  int waiting = 0;
  void wait() {
    std::unique_lock lk(mu);
    ++waiting;
    // Waking all is needed because parked workers share the condition variable. A single wake-up
    // could go to one of them and leave the test asleep.
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lk(mu);
    // Gives false after ten seconds, so a pool that starts too few tasks fails the caller's
    // assertion.
    return cv.wait_for(lk, 10s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lk(mu);
    // The gate stays open from here on, so a task that arrives later passes straight through.
    open = true;
    cv.notify_all();
  }
};

template <typename Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps the limit right when the system time is changed.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return p();
}

TEST(WorkerPool, LongTasksDoNotStarveShortOnes) {
  WorkerPool pool(WorkerPool::Limits{64, 10s});
  Gate gate;
  constexpr int kBlocked = 20;
  for (int i = 0; i < kBlocked; ++i) pool.post([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(kBlocked)) << "all blocked tasks run at the same time";
  std::atomic<bool> quick{false};
  pool.post([&] { quick = true; });
  EXPECT_TRUE(eventually([&] { return quick.load(); }, 5s))
      << "a new task runs while the others block";
  // 20 workers are still held in the gate and the quick task needed one more, so at least 21
  // threads exist. The idle timeout of ten seconds keeps the last one from retiring before this
  // check.
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kBlocked + 1));
  gate.release();
}

TEST(WorkerPool, BoundedThreadsQueueTheRestInOrder) {
  WorkerPool pool(WorkerPool::Limits{2, 10s});
  Gate gate;
  std::mutex mu;
  std::vector<int> order;
  pool.post([&] { gate.wait(); });
  pool.post([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(2));
  for (int i = 0; i < 5; ++i)
    pool.post([&, i] {
      std::lock_guard lk(mu);
      order.push_back(i);
    });
  // Gives a wrongly started third thread time to appear and run a queued task before the checks
  // below.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.thread_count(), 2u);
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(order.empty()) << "no thread beyond the bound";
  }
  gate.release();
  // The predicate takes the mutex on each poll because workers may still be appending.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return order.size() == 5;
  }));
  std::lock_guard lk(mu);
  // Two threads may interleave neighbours, but each task ran exactly once.
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 5u);
}

TEST(WorkerPool, IdleThreadsRetireAndTheDestructorDrains) {
  std::atomic<int> ran{0};
  {
    // The tasks sleep 20 ms so that they overlap and several threads start. The 100 ms idle
    // timeout then lets the count fall to zero well within the five seconds.
    WorkerPool pool(WorkerPool::Limits{8, 100ms});
    for (int i = 0; i < 8; ++i)
      pool.post([&] {
        std::this_thread::sleep_for(20ms);
        ran++;
      });
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }, 5s)) << "idle threads retire";
    EXPECT_EQ(ran.load(), 8);
    // After retiring, work still gets a thread.
    pool.post([&] { ran++; });
    // The scope ends right after these posts, so tasks may still be queued when the destructor
    // starts. The total is checked only after it returns: 8 from before, 1 and 100.
    for (int i = 0; i < 100; ++i) pool.post([&] { ran++; });
  }
  EXPECT_EQ(ran.load(), 8 + 101) << "the destructor runs what was posted";
}

TEST(WorkerPool, AThrowingTaskKeepsThePoolAlive) {
  // With a single thread the second task can only run after the first has thrown. An exception
  // that left a thread's function would end the whole test program through std::terminate.
  WorkerPool pool(WorkerPool::Limits{1, 10s});
  std::atomic<bool> after{false};
  pool.post([] { throw std::runtime_error("boom"); });
  pool.post([&] { after = true; });
  EXPECT_TRUE(eventually([&] { return after.load(); }));
}

TEST(WorkerPool, PostFromManyThreads) {
  WorkerPool pool(WorkerPool::Limits{16, 1s});
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) pool.post([&] { ran++; });
    });
  for (auto& t : posters) t.join();
  // 8 posting threads times 500 tasks; a lost task would leave the count below 4000 until the
  // limit runs out.
  EXPECT_TRUE(eventually([&] { return ran.load() == 4000; }));
  EXPECT_LE(pool.thread_count(), 16u);
}

TEST(WorkerPool, QuietAfterWorkCallsOnQuietOncePerPause) {
  std::atomic<int> quiet{0};
  WorkerPool::Limits limits{8, 10s};
  limits.quiet_after = 50ms;
  limits.on_quiet = [&] { quiet++; };
  WorkerPool pool(limits);
  // Three times the quiet period passes with no task posted, so a timer that ran from the pool's
  // creation would be caught.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(quiet.load(), 0) << "no work, nothing to release";

  Gate gate;
  for (int i = 0; i < 3; ++i) pool.post([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(3));
  // This task leaves its own worker idle while three others are held. One idle worker must not
  // pass for a pause of the whole pool.
  pool.post([] {});  // ends while the others still run
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(quiet.load(), 0) << "not while tasks run";
  gate.release();
  EXPECT_TRUE(eventually([&] { return quiet.load() == 1; }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(quiet.load(), 1) << "once per pause";

  pool.post([] {});
  EXPECT_TRUE(eventually([&] { return quiet.load() == 2; }, 5s)) << "again after new work";
}

// Thread-local state is destroyed only as its thread exits: counts the
// workers of the test below that have exited.
std::atomic<int> g_worker_exits{0};
struct ExitCount {
  // Set only by the gated tasks, so an exiting thread that did not run one is not counted.
  bool counted = false;
  ~ExitCount() {
    if (counted) g_worker_exits++;
  }
};
thread_local ExitCount t_exit_count;

TEST(WorkerPool, AtAPauseTheOtherIdleWorkersHaveExitedBeforeOnQuiet) {
  // -1 means that on_quiet has not run yet; zero would be a possible number of exits.
  std::atomic<int> exits_at_quiet{-1};
  std::atomic<std::size_t> threads_at_quiet{0};
  // The callback has to be in the limits before the pool is built, so it reaches the pool through
  // this pointer, which is filled in before the first task is posted.
  WorkerPool* pool_seen = nullptr;
  WorkerPool::Limits limits{8, 10s};
  limits.quiet_after = 50ms;
  limits.on_quiet = [&] {
    // Stored before exits_at_quiet, which is what the test waits for, so both values are in place
    // once the wait ends.
    threads_at_quiet = pool_seen->thread_count();
    exits_at_quiet = g_worker_exits.load();
  };
  WorkerPool pool(limits);
  pool_seen = &pool;

  Gate gate;
  for (int i = 0; i < 4; ++i)
    pool.post([&] {
      t_exit_count.counted = true;
      gate.wait();
    });
  ASSERT_TRUE(gate.wait_for_waiting(4));
  // The counter is global to the program, so only the difference from this value says anything
  // about this pool.
  const int exits_before = g_worker_exits.load();
  gate.release();
  ASSERT_TRUE(eventually([&] { return exits_at_quiet.load() >= 0; }, 5s));
  // Four workers were held at the same time. Three have exited and one is left to run on_quiet,
  // hence 3 exits and a thread count of 1.
  EXPECT_EQ(exits_at_quiet.load() - exits_before, 3) << "long before their idle timeout";
  EXPECT_EQ(threads_at_quiet.load(), 1u);

  // Work after the pause still finds threads.
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) pool.post([&] { ran++; });
  EXPECT_TRUE(eventually([&] { return ran.load() == 4; }));
}

}  // namespace
}  // namespace quorsql::core
