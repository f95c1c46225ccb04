// The records of a database rename and their JSON forms: the report step,
// the plan the rename dialog shows, the rename's answer and the payload of
// "rename_db_progress". Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorsql::admin {

// One report line. `status` is "ok", "warning" or "error"; `code` is a
// reason the interface translates ("rolled_back", "definer_stripped",
// "grants_unreadable", "old_kept", "old_not_empty", "folder_exists").
struct RenameStep {
  std::string kind;
  std::string name;
  std::string status;
  std::string message;
  std::optional<std::string> code;

  bool operator==(const RenameStep&) const = default;
};

using RenameSteps = std::vector<RenameStep>;

// Appends at the end, so the list reads in the order things happened.
void push_rename_step(RenameSteps& steps, std::string kind, std::string name, std::string status,
                      std::string message = {}, std::optional<std::string> code = std::nullopt);
// True when a step of the list has status "error".
bool has_failed_step(const RenameSteps& steps);

struct RenameDatabasePlan {
  bool supported = false;
  bool native = false;
  std::vector<std::string> tables;
  std::vector<std::string> views;
  std::vector<std::string> triggers;
  std::vector<std::string> routines;  // "FUNCTION f", "PROCEDURE p"
  std::vector<std::string> events;
  std::vector<std::string> grant_accounts;
  bool grants_unreadable = false;
  std::optional<int64_t> active_sessions;

  bool operator==(const RenameDatabasePlan&) const = default;
};

struct RenameDatabaseResult {
  RenameSteps steps;
  bool renamed = false;
  bool old_dropped = false;
  std::optional<std::string> backup_path;
  uint32_t tasks_updated = 0;
  bool connection_updated = false;
  bool queries_folder_moved = false;
};

struct RenameProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  std::string step;

  bool operator==(const RenameProgress&) const = default;
};

std::string rename_plan_json(const RenameDatabasePlan& plan);
std::string rename_result_json(const RenameDatabaseResult& result);
std::string rename_progress_json(const RenameProgress& progress);

}  // namespace quorsql::admin
