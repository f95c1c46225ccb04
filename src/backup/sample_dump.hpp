// The sample dump: a few rows of chosen tables written as one SQL script,
// with (on request) every row of other tables that those rows reach
// through foreign keys, so that the script loads into an empty database
// with its keys intact. Also the plan that shows beforehand which tables
// take part. Each call reads the catalog and rows anew and keeps nothing;
// callable from any worker thread, several at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/sample_links.hpp"
#include "backup/sample_rows.hpp"
#include "records/connection.hpp"

namespace quorsql::backup {

// The foreign keys of the database as links between its base tables.
// Throws the catalog's error text unchanged.
std::vector<FkLink> sample_fk_links(const records::Connection& conn, const std::string& database);

// The plan entries with `has_pk` filled in from each table's script record.
// Throws the first failing step's text; no partial plan.
std::vector<SamplePlanEntry> sample_dump_plan(const records::Connection& conn,
                                              const std::string& database,
                                              const std::vector<std::string>& tables,
                                              bool include_parents);
// {"tables": [entry, ...]}
std::string serialize_sample_dump_plan(const std::vector<SamplePlanEntry>& plan);

// The table's record with its key positions, no rows, both counters 0.
// Throws the text of table_ddl.
SampleTable sample_table_state(const records::Connection& conn, const std::string& database,
                               const std::string& table, bool selected);

// The tables in the order of the file, and the rows written in all.
using records::SampleExportResult;
// {"tables": [summary, ...], "total_rows": n}
std::string serialize_sample_export_result(const SampleExportResult& result);

struct SampleDumpRequest {
  std::string database;
  std::vector<std::string> tables;
  std::string path;
  uint64_t limit = 0;
  bool from_end = false;
  bool include_parents = false;
};

// Reads the samples (and parents), then writes the script to `path` in one
// step: a temporary file beside it, renamed over it on success, so a
// failed dump leaves no file and an earlier one whole. Throws "The number
// of rows must be at least 1." for a limit of 0, else the failing step's
// text unchanged (the system's text for the file).
SampleExportResult sample_dump_sql(const records::Connection& conn, const SampleDumpRequest& req);

}  // namespace quorsql::backup
