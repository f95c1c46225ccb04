// The scheduled-task store: scheduled_tasks.json in app data, a pretty JSON
// array of ScheduledTask in list order. Nothing is cached; every operation
// reads the whole file, changes the list and writes it back atomically
// (temporary file, fsync, rename) as a 0600 file, all under the lock of
// the file (scheduled_tasks.json.lock, core/stored_file), which this
// process's threads and other QuorSQL processes on the same folder respect,
// so the scheduler, the task commands, a database rename and a second
// instance never lose each other's changes. The lock is never held while
// anything else is waited for.
//
// A file that exists but cannot be read or parsed is moved aside as
// "scheduled_tasks.json.unreadable-<unix time>" with a "[storage]" line and
// reported by throwing Error, never replaced by an empty list; the text is
// also kept for the next task-list request (take_store_notice), so a user
// who never saves still sees it. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/scheduled_task.hpp"

namespace quorsql::scheduler {

// scheduled_tasks.json in app data (created 0700 when missing). Throws
// Error when app data cannot be resolved.
std::filesystem::path scheduled_tasks_path();

// The stored list; a missing file is the empty list. Throws Error for an
// unreadable file, after moving it aside.
std::vector<records::ScheduledTask> load_scheduled_tasks();

// Each of these reads, changes and writes under the lock, also when no
// task matched (a missing file then becomes "[]"). Throws Error with the
// file system's text when the write fails, or the unreadable-file text.

// Replaces the first task with the same id in place, keeping its stored
// last_run_at and last_status, or appends the task as given.
void upsert_scheduled_task(const records::ScheduledTask& task);
// Removes every task with the id.
void remove_scheduled_task(const std::string& id);
// Sets last_run_at of the first task with the id.
void record_task_start(const std::string& id, uint64_t at);
// Sets last_run_at and last_status of the first task with the id.
void record_task_result(const std::string& id, uint64_t at, const std::string& status);
// Moves every task of the connection whose database is exactly `old_name`
// to `new_name`; answers how many.
uint32_t retarget_scheduled_tasks(const std::string& conn_id, const std::string& old_name,
                                  const std::string& new_name);

// The text of the latest unreadable-file report that no caller has shown
// yet, cleared by the call.
std::optional<std::string> take_store_notice();

}  // namespace quorsql::scheduler
