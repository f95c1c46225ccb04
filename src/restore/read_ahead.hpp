// Reading ahead on a thread of its own: a producer function is called over
// and over on that thread, and what it gives waits in a small bounded queue
// until next() takes it, so reading and splitting a script overlap with
// running its statements. Items come out in the order they were made; a
// failure of the producer comes out of next() in its place, after every
// item made before it, so the consumer sees exactly what it would have seen
// calling the producer itself.
//
// One consumer thread calls next(); the producer runs on the object's own
// thread, which destruction stops (at its next item) and joins. The
// producer may not touch what the consumer uses while it runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorsql::restore {

template <typename Item>
class ReadAhead {
 public:
  // `produce(item)` fills `item` (one made before and given back, whose
  // memory it may use again, or a new one) and answers true, or answers
  // false at the end; it may throw. `size_of(item)` weighs an item. Items are handed
  // over in batches of up to `batch_items` items or `batch_bytes` bytes (a
  // batch goes sooner when the consumer waits for it), and at most
  // `max_batches` batches, and no more than max_batches * batch_bytes
  // bytes unless one batch alone weighs more, wait at once; an item heavier
  // than that is the last made until the consumer comes back after taking
  // it. So memory stays bounded by about max_batches * batch_bytes plus one
  // of the largest item.
  ReadAhead(std::function<bool(Item&)> produce, std::function<std::size_t(const Item&)> size_of,
            std::size_t batch_items, std::size_t batch_bytes, std::size_t max_batches)
      : produce_(std::move(produce)),
        size_of_(std::move(size_of)),
        batch_items_(batch_items),
        batch_bytes_(batch_bytes),
        max_batches_(max_batches),
        thread_([this] { run(); }) {}
  ~ReadAhead() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    room_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next item into `item`, swapped with it: what `item` held goes back
  // to the reader's thread, to be used again or freed there. False at the
  // end. Rethrows the producer's failure once the items before it are
  // taken.
  bool next(Item& item) {
    if (std::exchange(heavy_taken_, false)) {
      // Back for more: done with the heavy item taken last.
      {
        std::lock_guard lock(mu_);
        heavy_out_ = false;
      }
      room_.notify_one();
    }
    if (taken_ == batch_.size()) {
      taken_ = 0;
      std::unique_lock lock(mu_);
      if (!batch_.empty() && spent_.size() < max_batches_) spent_.push_back(std::move(batch_));
      batch_.clear();
      consumer_waits_ = true;
      ready_.wait(lock, [this] { return !queue_.empty() || !filling_.empty() || ended_; });
      consumer_waits_ = false;
      if (!queue_.empty()) {
        batch_ = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= queue_weights_.front();
        queue_weights_.pop_front();
      } else if (!filling_.empty()) {
        // What is made so far, rather than wait for the batch to fill: the
        // producer's next item may be long in coming.
        batch_ = std::move(filling_);
        filling_.clear();
        filling_bytes_ = 0;
      } else {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return false;
      }
      const bool producer_waits = producer_waits_;
      lock.unlock();
      if (producer_waits) room_.notify_one();
    }
    using std::swap;
    swap(item, batch_[taken_++]);
    heavy_taken_ = size_of_(item) > heavy_bytes();
    return true;
  }

 private:
  // Each item joins the batch being filled as soon as it is made, under the
  // lock, so a consumer that waits takes it there; a full batch joins the
  // queue once the queue has room.
  void run() {
    std::vector<Item> spare;  // items the consumer gave back, made into new ones
    try {
      for (;;) {
        if (spare.empty()) {
          std::lock_guard lock(mu_);
          if (!spent_.empty()) {
            spare = std::move(spent_.front());
            spent_.pop_front();
          }
        }
        Item item{};
        if (!spare.empty()) {
          item = std::move(spare.back());
          spare.pop_back();
        }
        {
          // After a heavy item (a row of large values) nothing more is made
          // until the consumer is done with it: two would be held at once.
          std::unique_lock lock(mu_);
          room_.wait(lock, [this] { return stop_ || !heavy_out_; });
          if (stop_) return;
        }
        if (!produce_(item)) break;
        const std::size_t size = size_of_(item);
        std::unique_lock lock(mu_);
        if (stop_) return;
        if (size > heavy_bytes()) heavy_out_ = true;
        filling_.push_back(std::move(item));
        filling_bytes_ += size;
        if (filling_.size() >= batch_items_ || filling_bytes_ >= batch_bytes_) {
          producer_waits_ = true;
          // Large items (rows of large values) each fill a batch: the
          // bytes waiting bound them too, or several would wait at once.
          room_.wait(lock, [this] {
            return stop_ || queue_.empty() ||
                   (queue_.size() < max_batches_ &&
                    queued_bytes_ + filling_bytes_ <= max_batches_ * batch_bytes_);
          });
          producer_waits_ = false;
          if (stop_) return;
          if (!filling_.empty()) {  // unless the consumer took it meanwhile
            queue_.push_back(std::move(filling_));
            queue_weights_.push_back(filling_bytes_);
            queued_bytes_ += filling_bytes_;
            filling_.clear();
            filling_bytes_ = 0;
          }
        }
        const bool consumer_waits = consumer_waits_;
        lock.unlock();
        if (consumer_waits) ready_.notify_one();
      }
    } catch (...) {
      // What was made before the failure comes out first.
      std::lock_guard lock(mu_);
      failure_ = std::current_exception();
    }
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    ready_.notify_one();
  }

  // An item heavier than the batches that may wait together.
  std::size_t heavy_bytes() const { return max_batches_ * batch_bytes_; }

  std::function<bool(Item&)> produce_;
  std::function<std::size_t(const Item&)> size_of_;
  const std::size_t batch_items_;
  const std::size_t batch_bytes_;
  const std::size_t max_batches_;
  std::mutex mu_;
  std::condition_variable ready_;  // a batch or the end waits
  std::condition_variable room_;   // the queue has room, or the reader is to stop
  std::deque<std::vector<Item>> queue_;
  std::deque<std::size_t> queue_weights_;  // the bytes of each batch in queue_
  std::size_t queued_bytes_ = 0;
  std::deque<std::vector<Item>> spent_;  // taken batches on their way back
  std::vector<Item> filling_;            // made, not yet a whole batch
  std::size_t filling_bytes_ = 0;
  bool ended_ = false;
  bool stop_ = false;
  bool producer_waits_ = false;
  bool consumer_waits_ = false;
  bool heavy_out_ = false;  // a heavy item is made and not yet done with
  std::exception_ptr failure_;
  // The consumer's own: the batch being taken from.
  std::vector<Item> batch_;
  std::size_t taken_ = 0;
  bool heavy_taken_ = false;  // the item taken last is heavy
  std::thread thread_;        // last: starts once everything above is ready
};

}  // namespace quorsql::restore
