// A scheduled task (a whole-database dump or one SQL statement run every so
// many minutes) and its JSON forms: the `task` argument, the
// `list_scheduled_tasks` answer and scheduled_tasks.json.
// Plain value; one thread per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "records/record.hpp"

namespace quorsql::records {

// No defaults: every key but the four optional ones is required, and the
// array form needs all eleven elements.
struct ScheduledTask {
  std::string id;
  std::string name;
  std::string conn_id;
  std::string database;
  // "backup" or "query" to the runner; any text to the record.
  std::string action;
  std::optional<std::string> sql;
  std::optional<std::string> output_path;
  uint64_t interval_minutes = 0;
  // Milliseconds since the Unix epoch.
  std::optional<uint64_t> last_run_at;
  std::optional<std::string> last_status;
  bool enabled = false;

  bool operator==(const ScheduledTask&) const = default;
};

QUORSQL_RECORD_CODEC(ScheduledTask);

ScheduledTask scheduled_task_from_json(const boost::json::value& v);
std::vector<ScheduledTask> scheduled_task_list_from_json_text(std::string_view text);
std::string scheduled_task_to_json(const ScheduledTask& t);
std::string scheduled_task_to_pretty_json(const ScheduledTask& t);

}  // namespace quorsql::records
