// The read-ahead queue hands on what its reader makes in order, a failure
// in its place, and stops a reader that is ahead when the consumer leaves.
#include "restore/read_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace quorsql::restore {
namespace {

using Queue = ReadAhead<std::string>;

std::size_t size_of(const std::string& s) { return s.size(); }

TEST(ReadAhead, ItemsComeInOrderThenTheFailureInItsPlace) {
  struct Case {
    const char* name;
    std::size_t batch_items, batch_bytes, batches;
    int fail_at;  // -1: the reader ends well
  } cases[] = {
      {"one at a time", 1, 1, 1, -1},
      {"small batches, one item over the bytes", 3, 5, 2, -1},
      {"large batches", 256, 1 << 20, 4, -1},
      {"failure after a part batch", 7, 1 << 20, 2, 1000},
      {"failure first", 4, 100, 2, 0},
  };
  for (const Case& c : cases) {
    int made = 0;
    Queue q(
        [&](std::string& item) {
          if (made == c.fail_at) throw Error("Cannot read the SQL file: gone");
          if (made == 5000) return false;
          item = std::to_string(made) + std::string((made + 1) % 3, 'x');
          ++made;
          return true;
        },
        size_of, c.batch_items, c.batch_bytes, c.batches);
    std::string item;
    int taken = 0;
    try {
      while (q.next(item)) {
        ASSERT_EQ(item, std::to_string(taken) + std::string((taken + 1) % 3, 'x')) << c.name;
        ++taken;
      }
      EXPECT_EQ(c.fail_at, -1) << c.name;
      EXPECT_EQ(taken, 5000) << c.name;
      EXPECT_FALSE(q.next(item)) << c.name;  // the end stays the end
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), "Cannot read the SQL file: gone") << c.name;
      EXPECT_EQ(taken, c.fail_at) << c.name;
    }
  }
}

// A reader that is slow to make the next item does not hold back the ones
// it made already: the consumer gets them without waiting for a full batch.
void waits_for_the_slow_item(bool reader_first) {
  std::promise<void> go_on, at_slow_item;
  std::shared_future<void> later = go_on.get_future().share();
  int made = 0;
  Queue q(
      [&](std::string& item) {
        if (made == 2) {
          at_slow_item.set_value();
          later.wait();
        }
        if (made == 3) return false;
        item = std::to_string(made++);
        return true;
      },
      size_of, 1000, 1 << 20, 2);
  if (reader_first) at_slow_item.get_future().wait();
  std::string item;
  std::string first, second;
  const bool got_first = q.next(first), got_second = got_first && q.next(second);
  go_on.set_value();  // before any assertion can leave with the reader held
  ASSERT_TRUE(got_second);
  EXPECT_EQ(first, "0");
  EXPECT_EQ(second, "1");
  ASSERT_TRUE(q.next(item));
  EXPECT_EQ(item, "2");
  EXPECT_FALSE(q.next(item));
}

// Whether the consumer comes before or after the reader has gone on to the
// slow item.
TEST(ReadAhead, AWaitingConsumerGetsWhatIsMadeWithoutAFullBatch) {
  for (const bool reader_first : {false, true}) {
    SCOPED_TRACE(reader_first ? "the reader waits first" : "the consumer waits first");
    waits_for_the_slow_item(reader_first);
  }
}

// The consumer leaves early (a failure, a cancel): the reader, blocked on
// a full queue, stops there and reads no further.
TEST(ReadAhead, LeavingEarlyStopsTheReader) {
  std::atomic<int> made{0};
  {
    Queue q(
        [&](std::string& item) {
          item = std::to_string(made++);
          return true;  // would never end
        },
        size_of, 4, 1 << 20, 2);
    std::string item;
    ASSERT_TRUE(q.next(item));
    EXPECT_EQ(item, "0");
    // The reader comes to rest once the queue is full: two batches of at
    // most four ahead, one being taken, one being made.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int last = -1; made.load() != last && std::chrono::steady_clock::now() < until;) {
      last = made.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(made.load(), 3);
    EXPECT_LE(made.load(), 16);
  }
  const int at_end = made.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(made.load(), at_end);
}

}  // namespace
}  // namespace quorsql::restore

namespace quorsql::restore {
namespace {

// Items each larger than a batch's bytes wait one batch at a time; an item
// heavier than every batch together (a row of large values) is the last
// made until the consumer comes back for more, so two are never held.
TEST(ReadAhead, LargeItemsWaitOneAtATime) {
  struct Case {
    const char* name;
    std::size_t item_bytes;
    int least, most;  // made once the reader rests, one item taken
  } cases[] = {
      {"larger than a batch: one taken, one waiting, one held", 25, 2, 3},
      {"heavier than all batches: only the one taken", 100, 1, 1},
  };
  for (const Case& c : cases) {
    std::atomic<int> made{0};
    Queue q(
        [&](std::string& item) {
          item.assign(c.item_bytes, static_cast<char>('a' + made++ % 26));
          return true;
        },
        size_of, 256, 10, 4);
    std::string item;
    ASSERT_TRUE(q.next(item)) << c.name;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int last = -1; made.load() != last && std::chrono::steady_clock::now() < until;) {
      last = made.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(made.load(), c.least) << c.name;
    EXPECT_LE(made.load(), c.most) << c.name;
    for (int k = 1; k < 10; ++k) {
      ASSERT_TRUE(q.next(item)) << c.name;
      EXPECT_EQ(item, std::string(c.item_bytes, static_cast<char>('a' + k % 26))) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorsql::restore
