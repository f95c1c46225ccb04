// Reading ahead on a thread of its own: a producer function is called over
// and over on that thread, and what it gives waits in a small bounded queue
// (core/bounded_queue.hpp) until next() takes it, so reading and splitting
// a script overlap with running its statements. Items come out in the
// order they were made; a failure of the producer comes out of next() in
// its place, after every item made before it, so the consumer sees exactly
// what it would have seen calling the producer itself.
//
// One consumer thread calls next(); the producer runs on the object's own
// thread, which destruction stops (at its next item) and joins. The
// producer may not touch what the consumer uses while it runs.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "core/bounded_queue.hpp"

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
        queue_({.batch_items = batch_items, .batch_bytes = batch_bytes, .batches = max_batches}),
        thread_([this] { run(); }) {}
  ~ReadAhead() {
    queue_.abandon();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next item into `item`, swapped with it: what `item` held goes back
  // to the reader's thread, to be used again or freed there. False at the
  // end. Rethrows the producer's failure once the items before it are
  // taken.
  bool next(Item& item) {
    Item* made = queue_.next();
    if (!made) {
      queue_.rethrow();
      return false;
    }
    using std::swap;
    swap(item, *made);
    return true;
  }

 private:
  void run() {
    try {
      for (;;) {
        std::optional<Item> item = queue_.spare();
        if (!item) return;  // the consumer left
        if (!produce_(*item)) break;
        const std::size_t bytes = size_of_(*item);
        if (!queue_.push(std::move(*item), bytes)) return;
      }
      queue_.close();
    } catch (...) {
      // What was made before the failure comes out first.
      queue_.close(std::current_exception());
    }
  }

  std::function<bool(Item&)> produce_;
  std::function<std::size_t(const Item&)> size_of_;
  core::BoundedQueue<Item> queue_;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace quorsql::restore
