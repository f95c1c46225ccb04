#include "core/worker_pool.hpp"

#include <malloc.h>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorsql::core {

// Workers hold the state through a shared_ptr, so a retiring thread may
// still touch the mutex after the pool object has gone.
struct WorkerPool::State {
  Limits limits;
  mutable std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable done_cv;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool ran_since_quiet = false;  // a task has ended since on_quiet last ran
  bool stopping = false;
  // Each live worker's handle; a worker that ends moves its own to `ended`,
  // where the quiet step and the destructor join it.
  std::list<std::thread> running;
  std::vector<std::thread> ended;
  // Idle workers the quiet step still waits for: each one that wakes takes
  // one off, and goes unless work is queued.
  std::size_t to_retire = 0;
  std::condition_variable retired_cv;
};

namespace {

void run_task(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[worker] task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[worker] task failed with an unknown exception\n");
  }
}

// REQUIRES: s.mu held. The worker's last act on the pool's state.
void leave(WorkerPool::State& s, std::list<std::thread>::iterator self) {
  s.ended.push_back(std::move(*self));
  s.running.erase(self);
  --s.threads;
  if (s.threads == 0) s.done_cv.notify_all();
}

// REQUIRES: s.mu held through `lk`; released while joining.
void join_ended(WorkerPool::State& s, std::unique_lock<std::mutex>& lk) {
  std::vector<std::thread> ended = std::move(s.ended);
  s.ended.clear();
  lk.unlock();
  for (std::thread& t : ended) t.join();
  lk.lock();
}

void worker_loop(std::shared_ptr<WorkerPool::State> s, std::list<std::thread>::iterator self) {
  std::unique_lock lk(s->mu);
  for (;;) {
    if (!s->queue.empty()) {
      std::function<void()> task = std::move(s->queue.front());
      s->queue.pop_front();
      lk.unlock();
      run_task(task);
      task = nullptr;  // captured resources go before the lock is taken again
      lk.lock();
      s->ran_since_quiet = true;
      continue;
    }
    if (s->stopping) break;
    ++s->idle;
    // The last worker to go idle after a task waits out the pause; the
    // others wait for work or for their retirement.
    const bool quiet_due = s->ran_since_quiet && s->limits.on_quiet && s->idle == s->threads;
    const auto wait = quiet_due ? std::min(s->limits.quiet_after, s->limits.idle_timeout)
                                : s->limits.idle_timeout;
    bool woken = s->work_cv.wait_for(
        lk, wait, [&] { return !s->queue.empty() || s->stopping || s->to_retire > 0; });
    --s->idle;
    if (s->to_retire > 0) {
      --s->to_retire;
      s->retired_cv.notify_all();
      if (s->queue.empty() && !s->stopping) break;  // the quiet step asked
      continue;
    }
    if (woken) continue;
    if (!quiet_due) break;  // idle too long: retire
    if (s->ran_since_quiet && s->idle + 1 == s->threads) {
      s->ran_since_quiet = false;
      // The other workers end first: a thread's allocator cache goes back
      // to the shared heaps only when it exits, and after a large result
      // those caches held about a megabyte that no trim could reach.
      s->to_retire = s->idle;
      s->work_cv.notify_all();
      s->retired_cv.wait(lk, [&] { return s->to_retire == 0 || s->stopping; });
      join_ended(*s, lk);
      lk.unlock();
      run_task(s->limits.on_quiet);
      lk.lock();
    }
  }
  leave(*s, self);
}

}  // namespace

void release_free_memory() {
  // Freed blocks stay with glibc's per-thread arenas until trimmed: after a
  // large result they kept several megabytes the program no longer used.
  ::malloc_trim(0);
}

WorkerPool::WorkerPool() : WorkerPool(Limits{}) {}

WorkerPool::WorkerPool(Limits limits) : state_(std::make_shared<State>()) {
  if (limits.max_threads == 0) limits.max_threads = 1;
  state_->limits = limits;
}

WorkerPool::~WorkerPool() {
  std::unique_lock lk(state_->mu);
  state_->stopping = true;
  state_->work_cv.notify_all();
  state_->retired_cv.notify_all();
  state_->done_cv.wait(lk, [&] { return state_->threads == 0; });
  join_ended(*state_, lk);
}

void WorkerPool::post(std::function<void()> task) {
  State& s = *state_;
  std::lock_guard lk(s.mu);
  s.queue.push_back(std::move(task));
  // Each idle thread takes one task; start a thread for the rest.
  if (s.idle >= s.queue.size()) {
    s.work_cv.notify_one();
    return;
  }
  if (s.threads >= s.limits.max_threads) return;  // waits for a free thread
  try {
    // The new thread takes the lock first thing, so its handle is in place
    // before it can look for it.
    auto self = s.running.emplace(s.running.end());
    try {
      *self = std::thread(worker_loop, state_, self);
    } catch (...) {
      s.running.erase(self);
      throw;
    }
    ++s.threads;
  } catch (const std::system_error&) {
    if (s.threads == 0) {
      s.queue.pop_back();
      throw;
    }
    // Some thread is alive and will come to it.
  }
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lk(state_->mu);
  return state_->threads;
}

std::size_t WorkerPool::idle_count() const {
  std::lock_guard lk(state_->mu);
  return state_->idle;
}

WorkerPool& worker_pool() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

}  // namespace quorsql::core
