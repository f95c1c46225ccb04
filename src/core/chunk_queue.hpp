// A bounded hand-over of chunks from one producing thread to one consuming
// thread, at most kDepth waiting. The consumer abandons it on failure,
// which tells the producer to stop. Consumed chunks come back (recycle) so
// that the producer fills their storage again rather than allocating it
// anew; a chunk is made only when no spare is left, so there are never more
// than kDepth + 2 of them.
//
// Concurrency: one producer calls spare(), push() and close(); one consumer
// calls pop(), recycle(), abandon() and, after the producer ended,
// rethrow(). Internally synchronized.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace quorsql::core {

template <typename Chunk>
class ChunkQueue {
 public:
  static constexpr std::size_t kDepth = 4;

  ChunkQueue() = default;
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  // Blocks while full. False, with the chunk dropped, once abandoned: the
  // producer stops then.
  bool push(Chunk&& chunk) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return abandoned_ || q_.size() < kDepth; });
    if (abandoned_) return false;
    q_.push_back(std::move(chunk));
    cv_.notify_all();
    return true;
  }
  // The next chunk; none once the producer closed and every chunk was taken.
  std::optional<Chunk> pop() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    auto chunk = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return chunk;
  }
  // A consumed chunk, kept for the producer to fill again.
  void recycle(Chunk&& chunk) {
    std::lock_guard lock(m_);
    spares_.push_back(std::move(chunk));
  }
  // A recycled chunk, or a new one.
  Chunk spare() {
    std::lock_guard lock(m_);
    if (spares_.empty()) return {};
    auto chunk = std::move(spares_.back());
    spares_.pop_back();
    return chunk;
  }
  // The producer's end, with its failure if it failed.
  void close(std::exception_ptr error) {
    std::lock_guard lock(m_);
    closed_ = true;
    error_ = std::move(error);
    cv_.notify_all();
  }
  // The consumer gives up: waiting chunks are dropped and push() answers false.
  void abandon() {
    std::lock_guard lock(m_);
    abandoned_ = true;
    q_.clear();
    cv_.notify_all();
  }
  // The producer's failure, once the last chunk was consumed.
  void rethrow() {
    std::lock_guard lock(m_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Chunk> q_;
  std::vector<Chunk> spares_;
  bool closed_ = false;
  bool abandoned_ = false;
  std::exception_ptr error_;
};

}  // namespace quorsql::core
