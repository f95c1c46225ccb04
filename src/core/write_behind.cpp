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
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !pending_.empty() || stop_; });
    if (stop_) return;
    // The front stays queued while it is written, so finish() waits for it.
    std::string& work = pending_.front();
    const size_t bytes = work.size();
    const bool failed = failure_ != nullptr;
    lock.unlock();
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
    pending_bytes_ -= bytes;
    // A buffer a large row grew is not kept for the next hand-over.
    if (pending_.front().capacity() <= 2 * kReserve) spare_.push_back(std::move(pending_.front()));
    pending_.pop_front();
    changed_.notify_all();
  }
}

void WriteBehind::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
  if (text_.empty()) return;
  changed_.wait(lock, [&] {
    return pending_.empty() ||
           (pending_.size() < kWriteBehindDepth &&
            pending_bytes_ + text_.size() <= kWriteBehindDepth * kWriteBehindBuffer);
  });
  if (failure_) std::rethrow_exception(failure_);
  // A buffer past the queue's bytes (a large row) is written before the
  // next one fills, so two such buffers are never held at once.
  const bool large = text_.size() > kWriteBehindDepth * kWriteBehindBuffer;
  pending_bytes_ += text_.size();
  pending_.push_back(std::move(text_));
  // The next buffer is one written before, its storage kept.
  if (!spare_.empty()) {
    text_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    text_ = std::string();
    text_.reserve(kReserve);
  }
  changed_.notify_all();
  if (large) changed_.wait(lock, [&] { return pending_.empty(); });
}

void WriteBehind::finish() {
  flush();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return pending_.empty(); });
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace quorsql::core
