/*
 * Keeps one set of ids behind one mutex; a guard's lifetime decides how long its id stays in it.
 */
#include "scheduler/running_tasks.hpp"

#include <mutex>
#include <set>

namespace quorsql::scheduler {
namespace {

struct RunningTaskIds {
  std::mutex mu;
  std::set<std::string> ids;
};

RunningTaskIds& running_task_ids() {
  static RunningTaskIds* set = new RunningTaskIds();  // outlives detached runs at exit
  return *set;
}

}  // namespace

TaskRunGuard::~TaskRunGuard() {
  // A moved-from guard has no id, so only the last holder releases it.
  if (id_) release_task_running(*id_);
}

void release_task_running(const std::string& id) {
  auto& r = running_task_ids();
  std::lock_guard l(r.mu);
  r.ids.erase(id);
}

std::optional<TaskRunGuard> try_mark_task_running(const std::string& id) {
  auto& r = running_task_ids();
  std::lock_guard l(r.mu);
  if (!r.ids.insert(id).second) return std::nullopt;
  // The temporary guard dies while r.mu is held; being emptied by the move, it does not lock the
  // mutex again.
  return TaskRunGuard(id);
}

bool task_is_running(const std::string& id) {
  auto& r = running_task_ids();
  std::lock_guard l(r.mu);
  return r.ids.count(id) != 0;
}

}  // namespace quorsql::scheduler
