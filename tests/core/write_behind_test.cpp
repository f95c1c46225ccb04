// The write-behind buffer under dumps and exports: every byte reaches the
// write function once and in order, on a thread of its own, each buffer
// ending where the caller said a unit ended; the first failed write is
// reported to the caller and nothing is written after it.
#include "core/write_behind.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace quorsql::core {
namespace {

TEST(WriteBehind, EveryByteArrivesInOrderOnItsOwnThreadInWholeUnits) {
  std::mutex mutex;
  std::string written;
  std::vector<size_t> sizes;
  std::atomic<bool> on_caller_thread{false};
  const std::thread::id caller = std::this_thread::get_id();
  std::string expected;
  {
    WriteBehind writer([&](std::string_view bytes) {
      if (std::this_thread::get_id() == caller) on_caller_thread = true;
      std::lock_guard<std::mutex> lock(mutex);
      written.append(bytes);
      sizes.push_back(bytes.size());
    });
    // Units of odd sizes, numbered, a line each: a lost, doubled, reordered
    // or split unit shows.
    for (size_t i = 0; i < 6000; ++i) {
      const std::string unit = std::to_string(i) + ":" + std::string((i * 7919) % 3001, 'a') + "\n";
      writer.buffer().append(unit);
      writer.filled();
      expected += unit;
    }
    writer.write("tail");
    expected += "tail";
    writer.finish();
  }
  EXPECT_FALSE(on_caller_thread);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  ASSERT_GT(sizes.size(), 3u);
  // Each buffer but the last was handed over full, and at a unit's end.
  size_t at = 0;
  for (size_t k = 0; k + 1 < sizes.size(); ++k) {
    EXPECT_GE(sizes[k], kWriteBehindBuffer) << k;
    at += sizes[k];
    EXPECT_EQ(written[at - 1], '\n') << k;
  }
}

TEST(WriteBehind, AFailedWriteIsReportedAndNothingIsWrittenAfterIt) {
  std::atomic<int> calls{0};
  WriteBehind writer([&](std::string_view) {
    if (++calls == 2) throw Error("No space left on device (os error 28)");
  });
  std::string reported;
  int flushes = 0;
  // The failure reaches a hand-over soon after it happened: once the
  // buffers ahead of it are done with.
  for (; flushes < 50 && reported.empty(); ++flushes) {
    writer.write(std::string(1000, 'x'));
    try {
      writer.flush();
    } catch (const Error& e) {
      reported = e.text();
    }
    if (flushes >= 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(reported, "No space left on device (os error 28)");
  std::string at_finish;
  try {
    writer.write("more");
    writer.finish();
  } catch (const Error& e) {
    at_finish = e.text();
  }
  EXPECT_EQ(at_finish, "No space left on device (os error 28)");
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace quorsql::core
