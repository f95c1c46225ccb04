// The worker pool: the threads that run "task" and "short task" commands,
// the scheduler's due tasks and other background work. Each posted task runs
// to its end on one worker thread; database drivers block there.
//
// Concurrency: post() may be called from any thread at any time, also from a
// task. The pool starts a new thread whenever a task arrives and no thread is
// idle, up to `max_threads`; beyond that tasks wait in FIFO order for the next
// free thread. A thread idle for `idle_timeout` retires, so the pool shrinks
// back to nothing when there is no work. Long tasks therefore never starve
// short ones until `max_threads` tasks run at the same time.
//
// Once every task has ended and none has come for `quiet_after`, the other
// idle workers end and are joined, then the last one calls `on_quiet` (by
// default: free memory goes back to the system), once per such pause; a task
// posted meanwhile runs first. A thread's allocator cache and thread-local
// buffers are freed only when it exits, so they are gone before on_quiet.
//
// A task that waits for another task it posted can deadlock once
// `max_threads` tasks block the same way; wait for I/O or other threads only.
//
// A task's exception is caught and written to stderr as "[worker]" line; it
// never ends the thread or the process. Bodies that must answer their caller
// catch their own errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quorsql::core {

// Hands the memory that freed allocations left in the allocator's arenas
// back to the system. Safe from any thread; costs a walk of the heaps.
void release_free_memory();

class WorkerPool {
 public:
  struct Limits {
    std::size_t max_threads = 256;
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds quiet_after{std::chrono::seconds(3)};
    std::function<void()> on_quiet = release_free_memory;
  };

  WorkerPool();
  explicit WorkerPool(Limits limits);
  // Runs every task already posted, then joins the threads.
  // REQUIRES: not called from one of this pool's tasks.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. Throws std::system_error only when no thread exists and
  // none can be started; the task is then not queued.
  void post(std::function<void()> task);

  // Threads alive now, and how many of them wait for work (for tests and
  // diagnostics; the numbers may change as soon as they are read).
  std::size_t thread_count() const;
  std::size_t idle_count() const;

  struct State;  // opaque; shared with the worker threads

 private:
  std::shared_ptr<State> state_;
};

// The process-wide pool, created on first use and never destroyed (so a task
// still blocked in a driver at exit cannot hold the process open).
WorkerPool& worker_pool();

}  // namespace quorsql::core
