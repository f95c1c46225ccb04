// The program's own end (a stop signal, the last window closed): work that
// must not be cut off unsaid holds a StopHandle while it runs, and the
// shell, before it ends the process, asks each one to stop as its Stop
// would and waits for them, within a bound.
//
// Internally synchronised: callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace quorsql::core {

class StopHandle {
 public:
  // Registers `stop`, which stop_running_work() calls at most once, on its
  // own thread, with the registry's lock held: it must only signal the
  // work (end its feed, set its flag) and never wait for it.
  explicit StopHandle(std::function<void()> stop);
  // Unregisters; the work is over.
  ~StopHandle();
  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;

 private:
  std::size_t id_;
};

// Whether the program has begun to stop its work.
bool program_stopping();

// Marks the program stopping, calls every registered stop, and waits until
// every handle is gone or `limit` has passed. Answers how many works were
// running when it began (0: nothing was cut).
std::size_t stop_running_work(std::chrono::milliseconds limit);

}  // namespace quorsql::core
