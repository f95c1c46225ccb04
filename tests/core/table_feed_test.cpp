#include "core/table_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorsql::core {
namespace {

using namespace std::chrono_literals;

TextTable rows(int n) {
  TextTable t;
  for (int i = 0; i < n; ++i) t.add_row({std::to_string(i)});
  return t;
}

// A producer ahead of its consumer waits instead of queueing without end,
// and goes on as blocks are taken.
TEST(TableFeed, AProducerWaitsWhileItsConsumerIsBehind) {
  auto feed = std::make_shared<TableFeed>();
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) {
      feed->push(rows(1 + i));
      ++pushed;
    }
    feed->finish();
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pushed, static_cast<int>(TableFeed::kLeadBlocks));
  std::size_t taken = 0;
  while (auto block = feed->next()) taken += block->rows();
  producer.join();
  EXPECT_EQ(taken, 15u);
}

// A consumer that ends without reading to the end (its command failed
// early) lets a waiting producer go; later blocks are dropped.
TEST(TableFeed, AConsumerGoneReleasesItsProducer) {
  auto feed = std::make_shared<TableFeed>();
  auto consumer = TableFeed::consumer_of(feed);
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) feed->push(rows(1));
    feed->finish();
  });
  std::this_thread::sleep_for(100ms);
  consumer.reset();
  producer.join();
  EXPECT_TRUE(feed->abandoned());
  EXPECT_FALSE(feed->next().has_value());
}

}  // namespace
}  // namespace quorsql::core
