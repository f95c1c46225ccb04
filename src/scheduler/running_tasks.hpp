// The ids of the scheduled tasks being run, process-wide, shared by the
// scheduler loop and the run-now command so that one task never runs twice
// at once. Its mutex is held only for one insert or removal and never
// together with the task store's lock. Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace quorsql::scheduler {

// Proof that a task id is in the running set; destroying it (the run ended,
// failed or was abandoned) takes the id out. Move-only.
class TaskRunGuard {
 public:
  TaskRunGuard(TaskRunGuard&& o) noexcept : id_(std::move(o.id_)) { o.id_.reset(); }
  TaskRunGuard& operator=(TaskRunGuard&&) = delete;
  TaskRunGuard(const TaskRunGuard&) = delete;
  TaskRunGuard& operator=(const TaskRunGuard&) = delete;
  ~TaskRunGuard();

  const std::string& id() const { return *id_; }

 private:
  friend std::optional<TaskRunGuard> try_mark_task_running(const std::string& id);
  explicit TaskRunGuard(std::string id) : id_(std::move(id)) {}
  std::optional<std::string> id_;
};

// A guard holding the id, or nothing when a run of that task is in progress.
std::optional<TaskRunGuard> try_mark_task_running(const std::string& id);

// Takes the id out of the running set; the guard calls it when destroyed.
void release_task_running(const std::string& id);

// Whether a run of the task is in progress (for tests and diagnostics; the
// answer may change as soon as it is read).
bool task_is_running(const std::string& id);

}  // namespace quorsql::scheduler
