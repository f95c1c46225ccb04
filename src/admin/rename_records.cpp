/*
 * Describes RenameProgress to the records codec, collects the steps of a rename report and writes
 * the plan, the result and the progress as JSON.
 */
#include "admin/rename_records.hpp"

#include "records/codec.hpp"
#include "records/write.hpp"

namespace quorsql::records {

// A specialisation has to live in the namespace of its template, hence the switch to records here,
// and it has to be declared before anything that would instantiate the template for this type.
template <>
struct RecordDesc<admin::RenameProgress> {
  using Self = admin::RenameProgress;
  static constexpr std::string_view name = "RenameProgress";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(done), QUORSQL_FIELD(total), QUORSQL_FIELD(step));
};

}  // namespace quorsql::records

namespace quorsql::admin {

using records::read_record;
using records::write_record;

QUORSQL_DEFINE_RECORD(RenameProgress)

void push_rename_step(RenameSteps& steps, std::string kind, std::string name, std::string status,
                      std::string message, std::optional<std::string> code) {
  steps.push_back(RenameStep{std::move(kind), std::move(name), std::move(status),
                             std::move(message), std::move(code)});
}

// Only the exact status "error" counts: a list holding just "ok" and "warning" steps, or no steps,
// has not failed.
bool has_failed_step(const RenameSteps& steps) {
  for (const auto& s : steps)
    if (s.status == "error") return true;
  return false;
}

std::string rename_plan_json(const RenameDatabasePlan& plan) { return records::to_json(plan); }

std::string rename_result_json(const RenameDatabaseResult& result) {
  return records::to_json(result);
}

std::string rename_progress_json(const RenameProgress& progress) {
  return records::to_json(progress);
}

}  // namespace quorsql::admin
