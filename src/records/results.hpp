// Command result records shared by several commands: the tabular query
// result and the catalog's column, index, foreign-key, routine and account
// records. Written compact through write.hpp; FunctionInfo is also read
// back (the `functions` argument of a transfer).
// Plain values; one thread per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace quorsql::records {

// One cell: text, or none for SQL NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// A key cell of a table page that shows its value by its size, with the
// hex digits of its bytes: the only value of that key the window gets.
struct KeyBytes {
  uint64_t row = 0;
  uint64_t column = 0;
  std::string hex;

  bool operator==(const KeyBytes&) const = default;
};

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::string> column_types;
  std::vector<Row> rows;
  uint64_t rows_total = 0;
  uint64_t execution_ms = 0;
  bool truncated = false;
  // Left out of the JSON (not null) when there is no result cache.
  std::optional<std::string> query_id;
  // The cells of byte values shown by their size, as [row, column, bytes],
  // so that a text reading the same is never taken for one. Left out of the
  // JSON when the result does not mark them.
  std::optional<std::vector<std::vector<uint64_t>>> binary_cells;
  // A table page's key cells among those: left out when it has none.
  std::optional<std::vector<KeyBytes>> key_bytes;
  // Per column, where its values come from as the server says: [schema or
  // database, table, column], or null for one it ties to no table (an
  // expression). Left out where the road does not say (unknown, not none).
  std::optional<std::vector<std::optional<std::vector<std::string>>>> column_tables;

  bool operator==(const QueryResult&) const = default;
};

struct ColumnInfo {
  std::string name;
  std::string col_type;
  bool nullable = false;
  bool primary_key = false;
  std::optional<std::string> default_value;
  std::optional<std::string> comment;
  bool auto_increment = false;
  std::optional<std::string> collation;
  std::optional<std::string> on_update;
  std::optional<std::string> extra;
  std::optional<std::string> domain;

  bool operator==(const ColumnInfo&) const = default;
};

struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  std::string index_type;
  // One per column: prefix length, none when the whole column is indexed.
  std::vector<std::optional<uint32_t>> sub_parts;
  // The index that holds the table's primary key, whatever its name; not
  // part of the record's JSON.
  bool primary = false;

  bool operator==(const IndexInfo&) const = default;
};

// One record per column of a foreign key.
struct ForeignKeyInfo {
  std::string table_name;
  std::string column_name;
  std::string referenced_table;
  std::string referenced_column;
  std::string constraint_name;
  uint32_t ordinal = 0;
  std::optional<std::string> on_delete;
  std::optional<std::string> on_update;
  // Set only where the referenced table lies in another schema or database
  // than the key's own table.
  std::optional<std::string> referenced_schema = std::nullopt;

  bool operator==(const ForeignKeyInfo&) const = default;
};

struct FunctionInfo {
  std::string name;
  std::string kind;

  bool operator==(const FunctionInfo&) const = default;
};

struct UserInfo {
  std::string user;
  std::string host;
  std::string plugin;

  bool operator==(const UserInfo&) const = default;
};

QUORSQL_RECORD_CODEC(KeyBytes);
QUORSQL_RECORD_CODEC(QueryResult);
QUORSQL_RECORD_CODEC(ColumnInfo);
QUORSQL_RECORD_CODEC(IndexInfo);
QUORSQL_RECORD_CODEC(ForeignKeyInfo);
QUORSQL_RECORD_CODEC(FunctionInfo);
QUORSQL_RECORD_CODEC(UserInfo);

}  // namespace quorsql::records
