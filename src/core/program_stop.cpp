/*
 * Keeps two process-wide tables of callbacks: work the program's end asks to stop and waits for,
 * and work it can only cut off. An object enters its callback when built and takes it out when
 * destroyed. stop_running_work raises the stopping flag, runs the stops and waits for the handles
 * to go; cut_off_remaining_work then runs what the second table still holds. Each table's mutex is
 * held while its callbacks run.
 */
#include "core/program_stop.hpp"

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>

#include "core/unheard_outcomes.hpp"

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

// The stops whose work ended on this thread under an AnswerHold.
thread_local std::vector<std::size_t>* held_ends = nullptr;

}  // namespace

StopHandle::StopHandle(std::function<void()> stop) {
  Registry& r = registry();
  // The flag is raised under this same mutex, so a new handle is either in the table when
  // stop_running_work walks it or finds the flag set here.
  std::lock_guard held(r.mutex);
  id_ = r.next++;
  // Work that begins once the stop has begun is stopped at once.
  if (r.stopping) stop();
  r.stops.emplace(id_, std::move(stop));
}

StopHandle::~StopHandle() {
  // The entry stays in the table, so this work counts as running until the innermost hold on this
  // thread ends.
  if (held_ends) {
    held_ends->push_back(id_);
    return;
  }
  Registry& r = registry();
  std::lock_guard held(r.mutex);
  r.stops.erase(id_);
  r.gone.notify_all();
}

// Holds nest: the destructor puts the enclosing hold's list back, so they must end in reverse
// order on the thread that made them.
AnswerHold::AnswerHold() : outer_(held_ends) { held_ends = &ended_; }

AnswerHold::~AnswerHold() {
  held_ends = outer_;
  if (ended_.empty()) return;
  Registry& r = registry();
  std::lock_guard held(r.mutex);
  for (const std::size_t id : ended_) r.stops.erase(id);
  r.gone.notify_all();
}

namespace {

// Held while a cut runs, so its hook's owner cannot go meanwhile.
struct CutOffs {
  std::mutex mutex;
  std::map<std::size_t, std::function<void()>> cuts;
  std::size_t next = 1;
};

CutOffs& cut_offs() {
  static CutOffs* c = new CutOffs();  // never destroyed, as the registry above
  return *c;
}

}  // namespace

CutOffHook::CutOffHook(std::function<void()> cut) {
  CutOffs& c = cut_offs();
  std::lock_guard held(c.mutex);
  id_ = c.next++;
  c.cuts.emplace(id_, std::move(cut));
}

CutOffHook::~CutOffHook() {
  CutOffs& c = cut_offs();
  std::lock_guard held(c.mutex);
  c.cuts.erase(id_);
}

std::size_t cut_off_remaining_work() {
  CutOffs& c = cut_offs();
  std::lock_guard held(c.mutex);
  const std::size_t n = c.cuts.size();
  // A cut that throws a std::exception is logged and the rest still run; it counts in n all the
  // same.
  for (auto& [id, cut] : c.cuts) {
    try {
      cut();
    } catch (const std::exception& e) {
      std::cerr << "[work] work still running as the program ended could not be cut off: "
                << e.what() << "\n";
    }
  }
  c.cuts.clear();
  return n;
}

bool program_stopping() { return registry().stopping; }

std::size_t stop_running_work(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::unique_lock held(r.mutex);
  r.stopping = true;
  const std::size_t running = r.stops.size();
  for (auto& [id, stop] : r.stops) stop();
  // Waiting gives up the mutex, so handles can leave meanwhile. The answer is the earlier count: 3
  // works of which 2 end in time still give 3.
  r.gone.wait_for(held, limit, [&] { return r.stops.empty(); });
  return running;
}

Error kept_for_next_start(std::string outcome) {
  std::cerr << "[work] " << outcome << "\n";
  keep_unheard_outcome(std::move(outcome));
  return Error(
      "The program is stopping: what became of this work is told when the program starts "
      "again.");
}

}  // namespace quorsql::core
