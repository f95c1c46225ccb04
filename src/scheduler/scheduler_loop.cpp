#include "scheduler/scheduler_loop.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "core/error.hpp"
#include "core/worker_pool.hpp"
#include "scheduler/running_tasks.hpp"
#include "scheduler/task_store.hpp"

namespace quorsql::scheduler {

namespace {
constexpr uint64_t kMinuteMs = 60'000;
}

bool task_is_due(const records::ScheduledTask& task, uint64_t now,
                 std::optional<uint64_t> remembered) {
  if (!task.enabled) return false;
  std::optional<uint64_t> last = task.last_run_at;
  if (remembered && (!last || *remembered > *last)) last = remembered;
  if (!last) return true;
  const uint64_t elapsed = now > *last ? now - *last : 0;
  const uint64_t minutes = std::max<uint64_t>(1, task.interval_minutes);
  // A period too long for 64 bits of milliseconds never passes.
  if (minutes > std::numeric_limits<uint64_t>::max() / kMinuteMs) return false;
  return elapsed >= minutes * kMinuteMs;
}

void scan_scheduled_tasks(const SchedulerHooks& hooks) {
  const uint64_t now = hooks.now();
  std::vector<records::ScheduledTask> tasks;
  try {
    tasks = load_scheduled_tasks();
  } catch (const Error& e) {
    // The store kept the file aside and keeps the text for the task list.
    std::fprintf(stderr, "[scheduler] %s\n", e.text());
    return;
  }
  for (auto& task : tasks) {
    if (!task_is_due(task, now, remembered_start(task.id))) continue;
    if (hooks.on_due) hooks.on_due(task);
    auto guard = try_mark_task_running(task.id);
    if (!guard) continue;
    // A run-now may have started and ended since the list was read; with
    // the guard held no other run can begin, so its start is seen now.
    if (!task_is_due(task, now, remembered_start(task.id))) continue;
    // std::function needs a copyable callable: the guard travels shared.
    auto held = std::make_shared<std::optional<TaskRunGuard>>(std::move(guard));
    auto run = [task, held, clock = hooks.now]() mutable {
      run_task(task, std::move(**held), clock);
    };
    try {
      hooks.start(std::move(run));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[scheduler] task %s could not be started: %s\n", task.id.c_str(),
                   e.what());
    }
  }
}

void scheduler_tick() {
  core::worker_pool().post([] {
    SchedulerHooks hooks;
    hooks.start = [](std::function<void()> run) { core::worker_pool().post(std::move(run)); };
    scan_scheduled_tasks(hooks);
  });
}

}  // namespace quorsql::scheduler
