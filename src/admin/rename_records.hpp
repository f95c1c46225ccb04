// The records of a database rename and their JSON forms: the report step,
// the plan the rename dialog shows, the rename's answer and the payload of
// "rename_db_progress", written through the records codec. Plain values;
// one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/long_results.hpp"
#include "records/record.hpp"

namespace quorsql::admin {

// The report step, the plan and the answer are records:: types
// (records/long_results). A step's `status` is "ok", "warning" or "error";
// its `code` is a reason the interface translates ("rolled_back",
// "definer_stripped", "grants_unreadable", "old_kept", "old_not_empty",
// "folder_exists").
using records::RenameDatabasePlan;
using records::RenameDatabaseResult;
using records::RenameStep;

using RenameSteps = std::vector<RenameStep>;

// Appends at the end, so the list reads in the order things happened.
void push_rename_step(RenameSteps& steps, std::string kind, std::string name, std::string status,
                      std::string message = {}, std::optional<std::string> code = std::nullopt);
// True when a step of the list has status "error".
bool has_failed_step(const RenameSteps& steps);

struct RenameProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  std::string step;

  bool operator==(const RenameProgress&) const = default;
};

using records::Tag;
using records::TextSource;
using records::ValueSource;

QUORSQL_RECORD_CODEC(RenameProgress);

std::string rename_plan_json(const RenameDatabasePlan& plan);
std::string rename_result_json(const RenameDatabaseResult& result);
std::string rename_progress_json(const RenameProgress& progress);

}  // namespace quorsql::admin
