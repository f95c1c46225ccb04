// Answers of the long commands (import, restore, XML analysis and import,
// sample dumps, transfer plans, database renames), the records nested in
// them and the progress payloads of restore and XML import.
// Written compact through write.hpp. Plain values; one thread per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace quorsql::records {

struct ImportRowsResult {
  uint64_t inserted = 0;
  uint64_t skipped = 0;
  std::vector<std::string> errors;
  // Rows of the request never tried: the run stopped at the error cap.
  uint64_t not_tried = 0;
  // What the user must know of rows that were stored (on a Galera node,
  // rows that stay on it); left out of the JSON when there is nothing.
  std::optional<std::vector<std::string>> warnings;

  bool operator==(const ImportRowsResult&) const = default;
};

struct RestoreResult {
  uint64_t success = 0;
  uint64_t total = 0;

  bool operator==(const RestoreResult&) const = default;
};

// The payload of "restore-stmt-result": one statement's outcome.
struct RestoreStatementResult {
  uint64_t index = 0;
  uint64_t total = 0;
  bool ok = false;
  std::string stmt;
  std::optional<std::string> error;

  bool operator==(const RestoreStatementResult&) const = default;
};

struct Xml2DbColumn {
  std::string name;
  std::string col_type;
  bool is_fk = false;

  bool operator==(const Xml2DbColumn&) const = default;
};

struct Xml2DbTable {
  std::string name;
  std::optional<std::string> parent;
  uint64_t est_rows = 0;
  std::vector<Xml2DbColumn> columns;

  bool operator==(const Xml2DbTable&) const = default;
};

struct Xml2DbAnalysis {
  std::string root;
  uint64_t elements_scanned = 0;
  std::vector<Xml2DbTable> tables;
  std::string ddl;

  bool operator==(const Xml2DbAnalysis&) const = default;
};

// One element of the `xml2db_execute` answer.
struct Xml2DbTableResult {
  std::string table;
  uint64_t rows_inserted = 0;
  std::optional<std::string> error;

  bool operator==(const Xml2DbTableResult&) const = default;
};

// The payload of "xml2db-progress".
struct Xml2DbProgress {
  std::string table;
  uint64_t rows_done = 0;
  uint64_t rows_total = 0;
  std::string status;
  std::string code;
  std::optional<std::string> detail;

  bool operator==(const Xml2DbProgress&) const = default;
};

struct SamplePlanTable {
  std::string name;
  bool selected = false;
  bool has_pk = false;
  std::vector<std::string> referenced_by;

  bool operator==(const SamplePlanTable&) const = default;
};

struct SampleDumpPlan {
  std::vector<SamplePlanTable> tables;

  bool operator==(const SampleDumpPlan&) const = default;
};

struct SampleExportTable {
  std::string name;
  bool selected = false;
  bool has_pk = false;
  uint64_t rows = 0;
  uint64_t added_rows = 0;

  bool operator==(const SampleExportTable&) const = default;
};

struct SampleExportResult {
  std::vector<SampleExportTable> tables;
  uint64_t total_rows = 0;

  bool operator==(const SampleExportResult&) const = default;
};

struct SkippedIndex {
  std::string name;
  std::string reason;

  bool operator==(const SkippedIndex&) const = default;
};

struct TransferTablePlan {
  std::string table;
  uint32_t columns = 0;
  int64_t rows = 0;  // an estimate; may be negative
  std::vector<std::string> index_ddl;
  std::vector<SkippedIndex> skipped_indexes;
  std::vector<std::string> default_ddl;
  std::vector<std::string> fk_ddl;
  std::vector<std::string> fk_skipped;
  std::vector<std::string> triggers;
  std::vector<std::string> notes;
  std::optional<std::string> error;

  bool operator==(const TransferTablePlan&) const = default;
};

struct CollationIssue {
  std::string collation;
  std::string charset;
  std::vector<std::string> tables;
  std::vector<std::string> available;
  std::optional<std::string> suggested;

  bool operator==(const CollationIssue&) const = default;
};

struct TransferPlan {
  bool same_engine = false;
  std::string src_engine;
  std::string dst_engine;
  std::vector<TransferTablePlan> tables;
  std::optional<std::string> fk_read_error;
  std::vector<CollationIssue> collation_issues;
  std::optional<std::string> collation_read_error;

  bool operator==(const TransferPlan&) const = default;
};

struct RenameDatabasePlan {
  bool supported = false;
  bool native = false;
  std::vector<std::string> tables;
  std::vector<std::string> views;
  std::vector<std::string> triggers;
  std::vector<std::string> routines;
  std::vector<std::string> events;
  std::vector<std::string> grant_accounts;
  bool grants_unreadable = false;
  std::optional<int64_t> active_sessions;  // none: unknown

  bool operator==(const RenameDatabasePlan&) const = default;
};

struct RenameStep {
  std::string kind;
  std::string name;
  std::string status;  // "error" marks a failed step
  std::string message;
  // Left out of the JSON (not null) when absent.
  std::optional<std::string> code;

  bool operator==(const RenameStep&) const = default;
};

struct RenameDatabaseResult {
  std::vector<RenameStep> steps;
  bool renamed = false;
  bool old_dropped = false;
  std::optional<std::string> backup_path;
  uint32_t tasks_updated = 0;
  bool connection_updated = false;
  bool queries_folder_moved = false;

  bool operator==(const RenameDatabaseResult&) const = default;
};

QUORSQL_RECORD_CODEC(ImportRowsResult);
QUORSQL_RECORD_CODEC(RestoreResult);
QUORSQL_RECORD_CODEC(RestoreStatementResult);
QUORSQL_RECORD_CODEC(Xml2DbColumn);
QUORSQL_RECORD_CODEC(Xml2DbTable);
QUORSQL_RECORD_CODEC(Xml2DbAnalysis);
QUORSQL_RECORD_CODEC(Xml2DbTableResult);
QUORSQL_RECORD_CODEC(Xml2DbProgress);
QUORSQL_RECORD_CODEC(SamplePlanTable);
QUORSQL_RECORD_CODEC(SampleDumpPlan);
QUORSQL_RECORD_CODEC(SampleExportTable);
QUORSQL_RECORD_CODEC(SampleExportResult);
QUORSQL_RECORD_CODEC(SkippedIndex);
QUORSQL_RECORD_CODEC(TransferTablePlan);
QUORSQL_RECORD_CODEC(CollationIssue);
QUORSQL_RECORD_CODEC(TransferPlan);
QUORSQL_RECORD_CODEC(RenameDatabasePlan);
QUORSQL_RECORD_CODEC(RenameStep);
QUORSQL_RECORD_CODEC(RenameDatabaseResult);

}  // namespace quorsql::records
