/*
 * Each change to the task list goes through change_scheduled_tasks, which hands the file's lock,
 * the reader, the caller's edit and the writer to core::change_stored_file; the public functions
 * supply just the edit, as a lambda on the list in memory. load_scheduled_tasks takes the same
 * lock itself, because the two file helpers expect it to be held. No task list is kept here
 * between calls: what one call stores, the next one reads from the file.
 */
#include "scheduler/task_store.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/stored_file.hpp"
#include "records/write.hpp"

namespace quorsql::scheduler {
namespace fs = std::filesystem;
using records::ScheduledTask;

namespace {

// REQUIRES: core::store_lock<scheduled_tasks_path>() held.
std::vector<ScheduledTask> read_scheduled_tasks() {
  return core::read_stored_file(scheduled_tasks_path(), {"scheduled tasks", "tasks"},
                                records::scheduled_task_list_from_json_text)
      .value_or(std::vector<ScheduledTask>{});
}

// REQUIRES: core::store_lock<scheduled_tasks_path>() held.
void write_scheduled_tasks(const std::vector<ScheduledTask>& list) {
  core::write_stored_file(scheduled_tasks_path(), records::to_json(list, true));
}

template <typename Change>
void change_scheduled_tasks(Change&& change) {
  core::change_stored_file(core::store_lock<scheduled_tasks_path>(), read_scheduled_tasks,
                           std::forward<Change>(change), write_scheduled_tasks);
}

// Points into `list`, so the result holds only until the vector grows or shrinks; null when no
// task has the id. With duplicate ids the earliest one is taken.
ScheduledTask* first_with_id(std::vector<ScheduledTask>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == id; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

fs::path scheduled_tasks_path() { return core::app_data_dir() / "scheduled_tasks.json"; }

std::vector<ScheduledTask> load_scheduled_tasks() {
  std::lock_guard lock(core::store_lock<scheduled_tasks_path>());
  return read_scheduled_tasks();
}

void upsert_scheduled_task(const ScheduledTask& task) {
  change_scheduled_tasks([&](std::vector<ScheduledTask>& list) {
    if (ScheduledTask* stored = first_with_id(list, task.id)) {
      // The run fields belong to the runner: an edit never rolls them back.
      ScheduledTask next = task;
      next.last_run_at = stored->last_run_at;
      next.last_status = stored->last_status;
      *stored = std::move(next);
    } else {
      list.push_back(task);
    }
  });
}

void remove_scheduled_task(const std::string& id) {
  change_scheduled_tasks([&](std::vector<ScheduledTask>& list) {
    std::erase_if(list, [&](const ScheduledTask& t) { return t.id == id; });
  });
}

void record_task_start(const std::string& id, uint64_t at) {
  change_scheduled_tasks([&](std::vector<ScheduledTask>& list) {
    // A task removed while it was running is not found here and the list stays as it is: recording
    // a run does not bring a deleted task back.
    if (ScheduledTask* t = first_with_id(list, id)) t->last_run_at = at;
  });
}

void record_task_result(const std::string& id, uint64_t at, const std::string& status) {
  change_scheduled_tasks([&](std::vector<ScheduledTask>& list) {
    if (ScheduledTask* t = first_with_id(list, id)) {
      t->last_run_at = at;
      t->last_status = status;
    }
  });
}

uint32_t retarget_scheduled_tasks(const std::string& conn_id, const std::string& old_name,
                                  const std::string& new_name) {
  uint32_t changed = 0;
  // `changed` is counted inside the edit and returned after the write, so a failed write leaves by
  // exception and reports no count.
  change_scheduled_tasks([&](std::vector<ScheduledTask>& list) {
    for (auto& t : list)
      if (t.conn_id == conn_id && t.database == old_name) {
        t.database = new_name;
        ++changed;
      }
  });
  return changed;
}

std::optional<std::string> take_store_notice() {
  return core::take_unreadable_notice(scheduled_tasks_path());
}

}  // namespace quorsql::scheduler
