// The scheduler's heartbeat: one timer on the IPC thread that calls `tick`
// once as soon as the loop runs, then every interval for the rest of the
// process. The tick only hands due work
// to the worker pool, so it must return quickly. Started once per process
// by the set-up hook, after the event loop is up.
#pragma once

#include <chrono>
#include <functional>

namespace boost::asio {
class io_context;
}

namespace quorsql::app::shell {

inline constexpr std::chrono::milliseconds kSchedulerInterval{30000};

// Starts the loop on `io`; answers false, starting nothing, when a loop was
// already started in this process. An empty `tick` keeps the timer running
// with nothing to hand out.
bool start_scheduler_loop(boost::asio::io_context& io, std::function<void()> tick,
                          std::chrono::milliseconds interval = kSchedulerInterval);

}  // namespace quorsql::app::shell
