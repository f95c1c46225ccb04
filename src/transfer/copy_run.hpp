// The state of one table copy's run, which its steps share: the two ends,
// the options, what was learned of both before the first table, and how
// each table's copy ended. With the small helpers those steps all
// use. Held by the thread that runs the copy.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sources.hpp"
#include "connections/server_version.hpp"
#include "records/connection.hpp"
#include "records/options.hpp"
#include "transfer/definer.hpp"
#include "transfer/index_names.hpp"
#include "transfer/table_hierarchy.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::transfer {

struct Run {
  const records::Connection& src;
  const std::string& src_db;
  const records::Connection& dst;
  const std::string& dst_db;
  const records::TransferOptions& o;
  const ProgressSink& progress;
  TargetDefiner definer;
  connections::MysqlVersion version;
  const std::vector<std::string>& tables;
  TableHierarchy hierarchy;
  // Filled table by table as the copy names their indexes.
  IndexNames* index_names = nullptr;
  bool takes_history = false;
  // The source's inheritance could not be read: every table says so.
  std::optional<std::string> hierarchy_error;
  // Between PostgreSQL servers: the source sequences (regclass text) whose
  // copy exists on the destination, so that the next table counting from
  // one counts from the same copy.
  std::set<std::string>* made_sequences = nullptr;

  bool same_engine() const { return src.db_type == dst.db_type; }
};

// How one table's copy ended, for the run that goes on or stops.
enum class TableOutcome {
  copied,          // everything asked for arrived (or the structure alone)
  not_read,        // the source's columns could not be read: nothing was written
  failed,          // a step on the destination failed
  rows_refused,    // complete but for rows the destination refused
  trigger_failed,  // in place with its rows, keys to come, but a trigger was refused
};

// A failure on the destination ends a run that does not continue on errors.
inline bool stops_the_run(TableOutcome outcome) {
  return outcome == TableOutcome::failed || outcome == TableOutcome::rows_refused ||
         outcome == TableOutcome::trigger_failed;
}

struct TableResult {
  TransferTableReport report;
  TableOutcome outcome;
};

// True when `name` is among `names`, ASCII case aside.
bool any_name_ci(const std::vector<std::string>& names, std::string_view name);

// The first row's cell at `column`; none for no row, no such cell or a NULL.
std::optional<std::string> first_text(const catalog::TextRows& rows, size_t column);

// Runs each statement on the destination, passing over those that fail.
void run_silent(const records::Connection& dst, const std::string& db,
                const std::vector<std::string>& statements);

// The report of `table` among `reports`, ASCII case aside; null when none.
TransferTableReport* report_for(std::vector<TransferTableReport>& reports, std::string_view table);

}  // namespace quorsql::transfer
