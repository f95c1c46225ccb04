// Runs one scheduled task once, for the scheduler loop and the run-now
// command alike: a "backup" writes a whole-database dump with data (to a
// temporary file renamed over the target only on success), a "query" runs
// the task's SQL text on its connection. The outcome goes into the task's
// last_run_at and last_status, and "scheduled-tasks-changed" tells the
// windows. Runs of different tasks may proceed at once on any threads; the
// caller's TaskRunGuard keeps one task from running twice.
//
// When the store cannot be written, the run is still remembered here: the
// loop counts its start (so a broken store does not start the task at every
// tick) and the task list shows its status with the store's error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/scheduled_task.hpp"
#include "scheduler/running_tasks.hpp"

namespace quorsql::scheduler {

// Milliseconds since the Unix epoch; injected so tests need not wait.
using Clock = std::function<uint64_t()>;
// The system clock; 0 before the epoch.
uint64_t system_now_ms();

// Relative output paths of backups name files in this folder (the user's
// downloads folder); start-up installs it. Without it they stay relative
// to the current folder.
void set_relative_output_folder(std::function<std::string()> folder);
// The task's output path ("backup.sql" when absent), a relative one placed
// in the output folder, which is created when missing.
std::string backup_output_path(const std::optional<std::string>& output_path);

struct RunOutcome {
  bool ok = false;
  // The success message, or the failure text.
  std::string text;
  // Stopped as the program ended.
  bool stopped = false;
};
// "OK: " + message, or "ERR: " + text.
std::string status_text(const RunOutcome& outcome);

// Runs `task` as given (not the stored copy) and records it; the guard is
// released after the event. Never throws: every failure is the outcome.
// REQUIRES: guard.id() == task.id.
RunOutcome run_task(const records::ScheduledTask& task, TaskRunGuard guard,
                    const Clock& clock = system_now_ms);

// The start of the latest run of the task in this process, if any.
std::optional<uint64_t> remembered_start(const std::string& id);
// Puts the runs whose outcome the store could not take into `tasks`.
void apply_unsaved_runs(std::vector<records::ScheduledTask>& tasks);

}  // namespace quorsql::scheduler
