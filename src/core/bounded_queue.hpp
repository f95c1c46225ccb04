// A bounded hand-over of items from one producing thread to one consuming
// thread, in the order they were made.
//
// Items go over in batches of `batch_items` items or `batch_bytes` bytes,
// whichever comes first, so that small items do not wake the other thread
// one by one; a consumer that waits takes what is made so far rather than
// wait for a batch to fill. At most `batches` batches wait, and no more than
// batches * batch_bytes bytes unless one batch alone weighs more; an item
// heavier than that is the last made until the consumer comes back after
// taking it. Items the consumer is done with come back as spares, which the
// producer fills again rather than allocate anew: a new item is made only
// when no spare is left.
//
// Either side may stop the hand-over. The producer closes it, with its
// failure if it failed, which the consumer rethrows once it has taken every
// item made before. The consumer abandons it (a failure, a cancel): what
// waits is dropped and the producer's next spare() or push() answers that
// it is to stop.
//
// Concurrency: one producer thread calls spare(), push() and close(); one
// consumer thread calls next(), rethrow() and abandon(). Internally
// synchronized.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorsql::core {

template <typename Item>
class BoundedQueue {
 public:
  struct Bounds {
    std::size_t batch_items = 1;
    // The bytes that fill a batch, by push()'s weights; none by default.
    std::size_t batch_bytes = std::numeric_limits<std::size_t>::max();
    std::size_t batches = 4;
  };

  // REQUIRES: each bound is at least 1.
  explicit BoundedQueue(Bounds bounds)
      : bounds_(bounds),
        total_bytes_(bounds.batch_bytes > std::numeric_limits<std::size_t>::max() / bounds.batches
                         ? std::numeric_limits<std::size_t>::max()
                         : bounds.batch_bytes * bounds.batches) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Producer: storage for the next item, a spare or a new one. Waits while
  // a heavy item is out with the consumer. None once abandoned: the
  // producer stops then.
  std::optional<Item> spare() {
    {
      std::unique_lock lock(mu_);
      room_.wait(lock, [this] { return abandoned_ || !heavy_out_; });
      if (abandoned_) return std::nullopt;
      if (producer_spares_.empty() && !spares_.empty()) {
        producer_spares_ = std::move(spares_.front());
        spares_.pop_front();
      }
    }
    if (producer_spares_.empty()) return Item{};
    Item item = std::move(producer_spares_.back());
    producer_spares_.pop_back();
    return item;
  }

  // Producer: hands `item`, weighing `bytes`, on. Blocks while the batches
  // that wait are at their bound. False once abandoned: the producer stops
  // then (the item is dropped, unless the consumer took it before).
  bool push(Item&& item, std::size_t bytes = 0) {
    std::unique_lock lock(mu_);
    if (abandoned_) return false;
    if (bytes > total_bytes_) heavy_out_ = filling_.ends_heavy = true;
    filling_.items.push_back(std::move(item));
    filling_.bytes += bytes;
    if (filling_.items.size() >= bounds_.batch_items || filling_.bytes >= bounds_.batch_bytes) {
      producer_waits_ = true;
      // Large items each fill a batch: the bytes waiting bound them too, or
      // several would wait at once.
      room_.wait(lock, [this] {
        return abandoned_ || waiting_.empty() ||
               (waiting_.size() < bounds_.batches &&
                waiting_bytes_ + filling_.bytes <= total_bytes_);
      });
      producer_waits_ = false;
      if (abandoned_) return false;
      if (!filling_.items.empty()) {  // unless the consumer took it meanwhile
        waiting_bytes_ += filling_.bytes;
        waiting_.push_back(std::exchange(filling_, {}));
      }
    }
    const bool consumer_waits = consumer_waits_;
    lock.unlock();
    if (consumer_waits) ready_.notify_one();
    return true;
  }

  // Producer: the end of the items, with the producer's failure if it
  // failed.
  void close(std::exception_ptr failure = nullptr) {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      failure_ = std::move(failure);
    }
    ready_.notify_one();
  }

  // Consumer: the next item, or null at the end. It is the consumer's until
  // the next call; a batch's items go back as spares once all are taken.
  Item* next() {
    if (taken_ == batch_.items.size() && !take_batch()) return nullptr;
    return &batch_.items[taken_++];
  }

  // Consumer: the producer's failure, once. REQUIRES: next() answered null.
  void rethrow() {
    std::lock_guard lock(mu_);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  // Consumer: gives up. What waits is dropped, and a producer that waits
  // for room or a spare goes on to learn that it is to stop.
  void abandon() {
    {
      std::lock_guard lock(mu_);
      abandoned_ = true;
      waiting_.clear();
      filling_ = {};
    }
    room_.notify_all();
  }

 private:
  struct Batch {
    std::vector<Item> items;
    std::size_t bytes = 0;
    // Its last item is heavy; nothing is made after it until it is done
    // with.
    bool ends_heavy = false;
  };

  // Consumer: the batch taken is done with; the next one, waiting or being
  // filled. False at the end.
  bool take_batch() {
    std::unique_lock lock(mu_);
    if (batch_.ends_heavy) {
      // Done with the heavy item: the producer goes on to make the next.
      heavy_out_ = false;
      room_.notify_one();
    }
    if (!batch_.items.empty() && spares_.size() < bounds_.batches)
      spares_.push_back(std::move(batch_.items));
    batch_ = {};
    taken_ = 0;
    consumer_waits_ = true;
    ready_.wait(lock, [this] { return !waiting_.empty() || !filling_.items.empty() || ended_; });
    consumer_waits_ = false;
    if (!waiting_.empty()) {
      batch_ = std::move(waiting_.front());
      waiting_.pop_front();
      waiting_bytes_ -= batch_.bytes;
    } else if (!filling_.items.empty()) {
      // What is made so far: the producer's next item may be long in coming.
      batch_ = std::exchange(filling_, {});
    } else {
      return false;
    }
    const bool producer_waits = producer_waits_;
    lock.unlock();
    if (producer_waits) room_.notify_one();
    return true;
  }

  const Bounds bounds_;
  const std::size_t total_bytes_;  // batches * batch_bytes, at most the largest size
  std::mutex mu_;
  std::condition_variable ready_;  // a batch or the end waits
  std::condition_variable room_;   // room, a heavy item done with, or abandoned
  std::deque<Batch> waiting_;
  std::size_t waiting_bytes_ = 0;
  Batch filling_;                         // made, not yet a whole batch
  std::deque<std::vector<Item>> spares_;  // batches done with, for the producer
  std::vector<Item> producer_spares_;     // the producer's own: spares it takes from
  bool ended_ = false;
  bool abandoned_ = false;
  bool producer_waits_ = false;
  bool consumer_waits_ = false;
  bool heavy_out_ = false;  // a heavy item is made and not yet done with
  std::exception_ptr failure_;
  // The consumer's own: the batch being taken from.
  Batch batch_;
  std::size_t taken_ = 0;
};

}  // namespace quorsql::core
