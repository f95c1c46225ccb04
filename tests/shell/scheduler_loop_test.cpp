/*
 * Starts the scheduler loop on a local io_context and counts ticks, first with poll() and then
 * with run_for(), to pin when ticks run, that a throwing tick does not end the loop and that a
 * second start is refused.
 */
#include "app/shell/scheduler_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/io_context.hpp>

namespace quorsql::app::shell {
namespace {

TEST(SchedulerLoop, TicksAtOnceThenEveryIntervalOnceAndPastAFailingTick) {
  boost::asio::io_context io;
  std::atomic<int> ticks{0};
  ASSERT_TRUE(start_scheduler_loop(
      io,
      [&] {
        if (++ticks == 1) throw std::runtime_error("first tick fails");
        // Stopping at the third tick ends run_for() well before its five seconds are up.
        if (ticks == 3) io.stop();
      },
      std::chrono::milliseconds(50)));
  EXPECT_FALSE(start_scheduler_loop(
      io, [] { ADD_FAILURE() << "second loop ran"; }, std::chrono::milliseconds(1)));
  EXPECT_EQ(ticks, 0) << "the loop ticks on the event loop, not inside the call that starts it";
  // Only what is ready now runs: the first tick, not one interval later.
  io.poll();
  EXPECT_EQ(ticks, 1);
  io.restart();
  io.run_for(std::chrono::seconds(5));
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace quorsql::app::shell
