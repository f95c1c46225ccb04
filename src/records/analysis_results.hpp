// Answers of the analysis and status commands: query plans, schema
// snapshots, database properties, column statistics, cell bytes,
// spreadsheet previews, tunnel figures and the knowledge add-on's state.
// Written compact through write.hpp; doubles that are not finite are
// written as null. Plain values; one thread per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/record.hpp"
#include "records/results.hpp"

namespace quorsql::records {

// A node of a plan tree, written depth-first.
struct PlanNode {
  uint64_t id = 0;
  std::string label;
  std::optional<std::string> table;
  std::optional<std::string> access;
  std::optional<std::string> key;
  std::optional<double> rows;
  std::optional<double> actual_rows;
  std::optional<double> cost;
  std::optional<double> filtered;
  std::optional<std::string> condition;
  // Each a two-element array of texts: name, value.
  std::vector<std::pair<std::string, std::string>> details;
  std::optional<std::string> warning;
  std::vector<PlanNode> children;

  bool operator==(const PlanNode&) const = default;
};

struct QueryPlan {
  std::optional<PlanNode> root;
  std::string statement;
  std::string raw;
  bool analyzed = false;
  std::optional<std::string> note;
  std::optional<QueryResult> tabular;

  bool operator==(const QueryPlan&) const = default;
};

struct SnapshotTable {
  std::string name;
  std::vector<ColumnInfo> columns;
  std::vector<IndexInfo> indexes;

  bool operator==(const SnapshotTable&) const = default;
};

struct SchemaSnapshot {
  std::string database;
  std::vector<SnapshotTable> tables;

  bool operator==(const SchemaSnapshot&) const = default;
};

struct TableCollationInfo {
  std::string name;
  std::string collation;
  std::vector<std::string> column_collations;

  bool operator==(const TableCollationInfo&) const = default;
};

struct DatabaseProperties {
  std::string name;
  std::string charset;
  std::string collation;
  bool editable = false;
  std::vector<TableCollationInfo> tables;

  bool operator==(const DatabaseProperties&) const = default;
};

struct ColumnStats {
  int64_t rows_total = 0;
  int64_t non_null = 0;
  int64_t distinct = 0;
  std::optional<std::string> sum;
  std::optional<std::string> avg;
  std::optional<std::string> min;
  std::optional<std::string> max;
  bool numeric = false;

  bool operator==(const ColumnStats&) const = default;
};

struct CellBytes {
  std::string data_b64;
  uint64_t total_bytes = 0;  // the whole value, also when truncated
  bool truncated = false;
  std::string mime;

  bool operator==(const CellBytes&) const = default;
};

struct XlsxPreview {
  std::vector<std::string> headers;
  std::vector<Row> rows;
  uint64_t total_rows = 0;

  bool operator==(const XlsxPreview&) const = default;
};

struct TunnelPingResult {
  uint32_t protocol = 0;
  std::string php;
  bool mysqli = false;
  bool openssl = false;
  std::string max_execution_time;
  std::string memory_limit;
  std::string post_max_size;
  std::string requested_time_limit;    // "" when none is requested
  std::string requested_memory_limit;  // "" when none is requested
  uint32_t app_protocol = 0;

  bool operator==(const TunnelPingResult&) const = default;
};

struct TunnelScriptResult {
  std::string key;
  std::optional<std::string> saved_path;  // none when no file was written

  bool operator==(const TunnelScriptResult&) const = default;
};

struct KnowledgeInsertResult {
  uint64_t inserted = 0;
  std::vector<std::string> failed;
  std::string patch_file;

  bool operator==(const KnowledgeInsertResult&) const = default;
};

struct KnowledgeModelInfo {
  std::string name;
  uint64_t size_bytes = 0;
  bool has_inference = false;

  bool operator==(const KnowledgeModelInfo&) const = default;
};

struct KnowledgeStatus {
  bool addon_present = false;
  std::optional<std::string> kelvo_path;
  std::vector<KnowledgeModelInfo> models;

  bool operator==(const KnowledgeStatus&) const = default;
};

QUORSQL_RECORD_CODEC(PlanNode);
QUORSQL_RECORD_CODEC(QueryPlan);
QUORSQL_RECORD_CODEC(SnapshotTable);
QUORSQL_RECORD_CODEC(SchemaSnapshot);
QUORSQL_RECORD_CODEC(TableCollationInfo);
QUORSQL_RECORD_CODEC(DatabaseProperties);
QUORSQL_RECORD_CODEC(ColumnStats);
QUORSQL_RECORD_CODEC(CellBytes);
QUORSQL_RECORD_CODEC(XlsxPreview);
QUORSQL_RECORD_CODEC(TunnelPingResult);
QUORSQL_RECORD_CODEC(TunnelScriptResult);
QUORSQL_RECORD_CODEC(KnowledgeInsertResult);
QUORSQL_RECORD_CODEC(KnowledgeModelInfo);
QUORSQL_RECORD_CODEC(KnowledgeStatus);

}  // namespace quorsql::records
