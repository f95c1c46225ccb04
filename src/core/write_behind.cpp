#include "core/write_behind.hpp"

#include <utility>

namespace quorsql::core {
namespace {

// A little room over the hand-over size: the unit that crosses it is
// appended whole before the buffer goes.
constexpr size_t kReserve = kWriteBehindBuffer + 65536;

}  // namespace

WriteBehind::WriteBehind(Write write) : write_(std::move(write)) {
  text_.reserve(kReserve);
  pending_.reserve(kReserve);
  thread_ = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::run() {
  std::string work;
  work.reserve(kReserve);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return has_pending_ || stop_; });
    if (stop_) return;
    // pending_ takes back the emptied buffer of the last round.
    work.swap(pending_);
    has_pending_ = false;
    const bool failed = failure_ != nullptr;
    writing_ = !failed;
    lock.unlock();
    changed_.notify_all();
    std::exception_ptr thrown;
    if (!failed) {
      try {
        write_(work);
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    work.clear();
    lock.lock();
    if (thrown && !failure_) failure_ = thrown;
    writing_ = false;
    changed_.notify_all();
  }
}

void WriteBehind::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
  if (text_.empty()) return;
  changed_.wait(lock, [&] { return !has_pending_; });
  if (failure_) std::rethrow_exception(failure_);
  pending_.swap(text_);
  text_.clear();
  has_pending_ = true;
  lock.unlock();
  changed_.notify_all();
}

void WriteBehind::finish() {
  flush();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !has_pending_ && !writing_; });
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace quorsql::core
