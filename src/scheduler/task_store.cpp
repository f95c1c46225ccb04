#include "scheduler/task_store.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "records/write.hpp"

namespace quorsql::scheduler {
namespace fs = std::filesystem;
using records::ScheduledTask;

namespace {

std::mutex& scheduled_tasks_lock() {
  static std::mutex m;
  return m;
}

std::mutex& notice_lock() {
  static std::mutex m;
  return m;
}

std::optional<std::string>& notice() {
  static std::optional<std::string> text;
  return text;
}

void diagnostic(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// REQUIRES: scheduled_tasks_lock() held.
std::vector<ScheduledTask> read_scheduled_tasks() {
  const fs::path path = scheduled_tasks_path();
  if (!present(path)) return {};
  try {
    return records::scheduled_task_list_from_json_text(core::read_file(path));
  } catch (const Error& e) {
    // An empty list in place of a file we could not read would be written
    // over the user's tasks by the next change.
    const std::string reason = e.text();
    std::string text;
    try {
      const fs::path aside = core::keep_aside(path);
      diagnostic(fmt::format("[storage] {} is unreadable ({}); kept aside as {}", path.string(),
                             reason, aside.string()));
      text = fmt::format(
          "The scheduled tasks could not be read ({}). The file was kept as {}; new tasks will "
          "be saved to a fresh list.",
          reason, aside.string());
    } catch (const Error& moved) {
      diagnostic(fmt::format("[storage] {} is unreadable ({}) and could not be moved aside: {}",
                             path.string(), reason, moved.text()));
      text = fmt::format(
          "The scheduled tasks could not be read ({}), and the file could not be moved aside "
          "({}). Nothing was changed.",
          reason, moved.text());
    }
    {
      std::lock_guard l(notice_lock());
      notice() = text;
    }
    throw Error(text);
  }
}

// REQUIRES: scheduled_tasks_lock() held.
void write_scheduled_tasks(const std::vector<ScheduledTask>& list) {
  core::write_file_atomic(scheduled_tasks_path(), records::to_json(list, true), 0600);
}

template <typename Change>
void change_scheduled_tasks(Change&& change) {
  std::lock_guard lock(scheduled_tasks_lock());
  std::vector<ScheduledTask> list = read_scheduled_tasks();
  change(list);
  write_scheduled_tasks(list);
}

ScheduledTask* first_with_id(std::vector<ScheduledTask>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == id; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

fs::path scheduled_tasks_path() {
  try {
    return core::app_data_dir() / "scheduled_tasks.json";
  } catch (const Error&) {
    return fs::path("scheduled_tasks.json");
  }
}

std::vector<ScheduledTask> load_scheduled_tasks() {
  std::lock_guard lock(scheduled_tasks_lock());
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

void mark_task_started(const std::string& id, uint64_t at) {
  change_scheduled_tasks([&](std::vector<ScheduledTask>& list) {
    if (ScheduledTask* t = first_with_id(list, id)) t->last_run_at = at;
  });
}

void record_task_run(const std::string& id, uint64_t at, const std::string& status) {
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
  std::lock_guard l(notice_lock());
  return std::exchange(notice(), std::nullopt);
}

}  // namespace quorsql::scheduler
