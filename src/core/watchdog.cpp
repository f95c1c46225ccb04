#include "core/watchdog.hpp"

namespace quorsql::core {

Watchdog::Watchdog(std::function<void()> stop, std::chrono::milliseconds limit)
    : stop_(std::move(stop)), limit_(limit), thread_([this] { loop(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Watchdog::arm() {
  std::lock_guard lock(mu_);
  deadline_ = std::chrono::steady_clock::now() + limit_;
  armed_ = true;
  fired_ = false;
}

bool Watchdog::disarm() {
  std::unique_lock lock(mu_);
  armed_ = false;
  if (stopping_) cv_.wait(lock, [&] { return !stopping_; });
  return fired_;
}

void Watchdog::loop() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (!armed_) {
      // A statement armed from now on ends its time no sooner than this.
      cv_.wait_for(lock, limit_);
      continue;
    }
    if (std::chrono::steady_clock::now() < deadline_) {
      // Re-armed meanwhile: the later deadline is looked at when it comes.
      cv_.wait_until(lock, deadline_);
      continue;
    }
    fired_ = true;
    armed_ = false;
    stopping_ = true;
    lock.unlock();
    try {
      stop_();
    } catch (...) {
      // The statement then ends by itself; it is still reported as stopped.
    }
    lock.lock();
    stopping_ = false;
    cv_.notify_all();
  }
}

TimedRun timed_run(Watchdog* watchdog, const std::function<void()>& run) {
  TimedRun ran;
  if (watchdog) watchdog->arm();
  try {
    run();
  } catch (const Error& e) {
    ran.failure = e;
  }
  const bool stopped = watchdog && watchdog->disarm();
  ran.timed_out = stopped && ran.failure;
  return ran;
}

}  // namespace quorsql::core
