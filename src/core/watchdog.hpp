// Stops a statement that runs past its time limit: `stop` is called from
// the watchdog's own thread when a statement armed with arm() is still
// running once the limit has passed.
//
// One thread per watchdog, asleep between statements: arming and disarming
// only write the deadline, so a run of a million short statements costs no
// wake-ups; the thread looks at the deadline when it comes (at the latest
// one time limit after it last looked). arm() and disarm() are called by
// the one thread that runs the statements. Not copyable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.hpp"

namespace quorsql::core {

class Watchdog {
 public:
  // `stop` may throw; the statement then ends by itself and is still
  // reported as stopped.
  Watchdog(std::function<void()> stop, std::chrono::milliseconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // A statement starts: its time runs from now.
  void arm();
  // The statement ended; true when it was stopped for its time. Waits for
  // a stop in progress, so no late stop can reach the next statement.
  bool disarm();

 private:
  void loop();

  std::function<void()> stop_;
  std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false, fired_ = false, stopping_ = false, quit_ = false;
  std::thread thread_;
};

// What became of one statement run under a time limit.
struct TimedRun {
  std::optional<Error> failure;
  // The failure came of the stop for its time. A statement the server
  // finished stays a success even when the stop came too late to matter.
  bool timed_out = false;
};

// Runs `run` (one statement) armed on `watchdog`, or without a time limit
// when there is none; an Error it throws is the answer's failure.
TimedRun timed_run(Watchdog* watchdog, const std::function<void()>& run);

}  // namespace quorsql::core
