/*
 * Supplies the steady time source for pools and a background sweep over the registered ones.
 * Registering adds a weak handle and a callback to one shared list, and the first registration
 * starts the sweeping thread. About every five seconds that thread drops entries whose pool is
 * gone, copies the remaining callbacks under the mutex and runs them after releasing it.
 */
#include "connections/pool.hpp"

#include <thread>

namespace quorsql::connections {
namespace {

class SteadyClock final : public PoolClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
            time_point deadline) override {
    cv.wait_until(lock, deadline);
  }
};

struct Reaper {
  std::mutex mu;
  std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> pools;
  bool started = false;
};

Reaper& reaper() {
  // Leaked on purpose: its thread runs until the process ends.
  static Reaper* r = new Reaper;
  return *r;
}

void reaper_loop() {
  Reaper& r = reaper();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(r.mu);
      std::erase_if(r.pools, [](const auto& e) { return e.first.expired(); });
      for (auto& e : r.pools) due.push_back(e.second);
    }
    // Each reap closes connections; no registry lock is held meanwhile.
    for (auto& f : due) f();
  }
}

}  // namespace

std::shared_ptr<PoolClock> steady_pool_clock() {
  static const std::shared_ptr<PoolClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

void register_for_reaping(std::weak_ptr<void> pool, std::function<void()> reap) {
  Reaper& r = reaper();
  std::lock_guard lock(r.mu);
  r.pools.emplace_back(std::move(pool), std::move(reap));
  if (!r.started) {
    // Set under the mutex, so registrations arriving together start a single thread.
    r.started = true;
    std::thread(reaper_loop).detach();
  }
}

}  // namespace quorsql::connections
