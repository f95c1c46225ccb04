#include "core/program_stop.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace quorsql::core {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable gone;
  std::map<std::size_t, std::function<void()>> stops;
  std::size_t next = 1;
  std::atomic<bool> stopping{false};
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: detached workers may outlive main
  return *r;
}

}  // namespace

StopHandle::StopHandle(std::function<void()> stop) {
  Registry& r = registry();
  std::lock_guard held(r.mutex);
  id_ = r.next++;
  // Work that begins once the stop has begun is stopped at once.
  if (r.stopping) stop();
  r.stops.emplace(id_, std::move(stop));
}

StopHandle::~StopHandle() {
  Registry& r = registry();
  std::lock_guard held(r.mutex);
  r.stops.erase(id_);
  r.gone.notify_all();
}

bool program_stopping() { return registry().stopping; }

std::size_t stop_running_work(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::unique_lock held(r.mutex);
  r.stopping = true;
  const std::size_t running = r.stops.size();
  for (auto& [id, stop] : r.stops) stop();
  r.gone.wait_for(held, limit, [&] { return r.stops.empty(); });
  return running;
}

}  // namespace quorsql::core
