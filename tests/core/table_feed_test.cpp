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

// A block given back comes out again for a producer that reuses blocks,
// without its rows and with its room; no more than kLeadBlocks wait, and
// none once the rows have ended or the consumer has gone, or for a producer
// that never asks for them.
TEST(TableFeed, BlocksGivenBackAreFilledAgain) {
  auto plain = std::make_shared<TableFeed>();
  plain->give_back(rows(10));
  EXPECT_FALSE(plain->spare().has_value());

  auto feed = std::make_shared<TableFeed>();
  feed->reuse_blocks();
  EXPECT_FALSE(feed->spare().has_value());
  TextTable big = rows(1000);
  const std::size_t room = big.room_bytes();
  ASSERT_GT(room, 0u);
  feed->push(std::move(big));
  auto taken = feed->next();
  ASSERT_TRUE(taken.has_value());
  feed->give_back(std::move(*taken));
  auto again = feed->spare();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(again->text_bytes(), 0u);
  EXPECT_EQ(again->room_bytes(), room);
  again->add_row({"filled again"});
  EXPECT_EQ(again->cell(0, 0), "filled again");
  EXPECT_FALSE(feed->spare().has_value());

  for (std::size_t i = 0; i < TableFeed::kLeadBlocks + 3; ++i) feed->give_back(rows(10));
  std::size_t kept = 0;
  while (feed->spare()) ++kept;
  EXPECT_EQ(kept, TableFeed::kLeadBlocks);

  feed->give_back(rows(10));
  feed->finish();
  EXPECT_FALSE(feed->spare().has_value());
  feed->give_back(rows(10));
  EXPECT_FALSE(feed->spare().has_value());

  auto other = std::make_shared<TableFeed>();
  other->reuse_blocks();
  other->give_back(rows(10));
  other->abandon();
  EXPECT_FALSE(other->spare().has_value());
}

}  // namespace
}  // namespace quorsql::core
