/*
 * Converts scheduled tasks between the struct and JSON through one field table, so the argument,
 * the answer and the stored file share keys and order. A parsed value goes through read, stored
 * text through read_text.
 */
#include "records/scheduled_task.hpp"

#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<ScheduledTask> {
  using Self = ScheduledTask;
  static constexpr std::string_view name = "ScheduledTask";
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(id), QUORSQL_FIELD(name), QUORSQL_FIELD(conn_id), QUORSQL_FIELD(database),
      QUORSQL_FIELD(action), QUORSQL_FIELD(sql, Presence::optional),
      QUORSQL_FIELD(output_path, Presence::optional), QUORSQL_FIELD(interval_minutes),
      QUORSQL_FIELD(last_run_at, Presence::optional),
      QUORSQL_FIELD(last_status, Presence::optional), QUORSQL_FIELD(enabled));
};

QUORSQL_DEFINE_RECORD(ScheduledTask)

ScheduledTask scheduled_task_from_json(const boost::json::value& v) {
  return read<ScheduledTask>(v);
}
// The text must hold one array and nothing after it but white space; a single bad task makes the
// whole read throw.
std::vector<ScheduledTask> scheduled_task_list_from_json_text(std::string_view text) {
  return read_text<std::vector<ScheduledTask>>(text);
}
std::string scheduled_task_to_json(const ScheduledTask& t) { return to_json(t); }
std::string scheduled_task_to_pretty_json(const ScheduledTask& t) { return to_json(t, true); }

}  // namespace quorsql::records
