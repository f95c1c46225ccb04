#include "app/shell/scheduler_loop.hpp"

#include <atomic>
#include <iostream>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quorsql::app::shell {
namespace {

std::atomic<bool> g_started{false};

struct Loop : std::enable_shared_from_this<Loop> {
  Loop(boost::asio::io_context& io, std::function<void()> t, std::chrono::milliseconds i)
      : timer(io), tick(std::move(t)), interval(i) {}

  void run_tick() {
    if (!tick) return;
    try {
      tick();
    } catch (const std::exception& e) {
      // A bad tick must not stop later ones.
      std::cerr << "[scheduler] tick failed: " << e.what() << "\n";
    }
  }

  void arm() {
    timer.expires_after(interval);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;  // the io_context is going away
      self->run_tick();
      self->arm();
    });
  }

  boost::asio::steady_timer timer;
  std::function<void()> tick;
  std::chrono::milliseconds interval;
};

}  // namespace

bool start_scheduler_loop(boost::asio::io_context& io, std::function<void()> tick,
                          std::chrono::milliseconds interval) {
  if (g_started.exchange(true)) return false;
  // The first tick comes at once, so tasks that are due (those never run,
  // above all) start with the loop rather than one period later.
  boost::asio::post(io, [loop = std::make_shared<Loop>(io, std::move(tick), interval)] {
    loop->run_tick();
    loop->arm();
  });
  return true;
}

}  // namespace quorsql::app::shell
