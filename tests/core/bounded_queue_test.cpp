// The bounded queue as a copy's reader and writer use it, one chunk a
// batch: a producer that is ahead holds only a few chunks, hands them on in
// order, and stops when the consumer leaves. (Batches, weights and failures
// are held by the restore's read-ahead test.)
#include "core/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace quorsql::core {
namespace {

// A chunk's storage, counted while it lives.
std::atomic<int> alive{0}, most_alive{0};
struct Storage {
  Storage() {
    const int now = ++alive;
    int most = most_alive.load();
    while (now > most && !most_alive.compare_exchange_weak(most, now)) {
    }
  }
  ~Storage() { --alive; }
  int value = 0;
};
using Chunk = std::unique_ptr<Storage>;

TEST(BoundedQueue, AProducerAheadHoldsAFewChunksAndStopsWhenTheConsumerLeaves) {
  constexpr std::size_t kBatches = 4;
  BoundedQueue<Chunk> queue({.batch_items = 1, .batches = kBatches});
  int pushed = 0;  // the producer's, read after the join
  std::thread producer([&] {
    for (int i = 0;; ++i) {
      std::optional<Chunk> chunk = queue.spare();
      if (!chunk) break;
      if (!*chunk) *chunk = std::make_unique<Storage>();
      (*chunk)->value = i;
      if (!queue.push(std::move(*chunk))) break;
      ++pushed;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    Chunk* chunk = queue.next();
    if (!chunk || (*chunk)->value != i) {
      ADD_FAILURE() << "chunk " << i << (chunk ? " out of order" : " missing");
      break;  // to the abandon: the producer is joined either way
    }
    std::this_thread::yield();  // the producer gets ahead
  }
  // Four waiting, one held by the producer for the fifth place, one taken.
  EXPECT_LE(most_alive.load(), static_cast<int>(kBatches) + 2);
  // A producer waiting for room learns that it is to stop.
  queue.abandon();
  producer.join();
  // It made no more than the few it could hold.
  EXPECT_LE(pushed, 2000 + static_cast<int>(kBatches) + 1);
}

}  // namespace
}  // namespace quorsql::core
