// The import model of the XML/JSON import: a scan of the file keeps only
// statistics (how often each element path occurs, which children repeat
// under one parent, per field the longest value and whether every value is
// an integer or a decimal), and the model built from it holds the tables
// (the root, then one per repeated element, parents first), their key and
// data columns and where each value of the file goes. Plain values, built
// and read by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::import {

struct FieldStats {
  std::vector<std::string> path;         // the element that carries the value
  std::optional<std::string> attribute;  // none: the element's own text
  std::uint64_t max_chars = 0;
  bool all_int = true;
  bool all_float = true;
};

struct Xml2DbScan {
  std::optional<std::string> root;
  std::uint64_t elements_scanned = 0;
  std::unordered_map<std::string, std::uint64_t> path_counts;
  std::set<std::string> repeated_paths;
  std::vector<FieldStats> fields;  // in the order of each key's first value
  std::unordered_map<std::string, std::size_t> field_index;
  std::set<std::string> empty_values;  // keys of the fields that held the empty text
};

struct ColumnKind {
  enum Type { Integer, Float, Varchar, LongText } type = Varchar;
  std::uint32_t size = 1;  // Varchar only: 1 to 2047
  bool operator==(const ColumnKind&) const = default;
};

struct Xml2DbColumn {
  std::string name;
  ColumnKind kind;
};

struct Xml2DbTable {
  std::optional<std::size_t> parent;  // none only for the root table
  std::string name;
  std::string path;
  std::vector<Xml2DbColumn> columns;  // data columns; "_id" and the parent key are not here
  std::optional<std::string> parent_key, index_name, fk_name;
  std::uint64_t est_rows = 0;
};

struct ColumnRef {
  std::size_t table = 0;
  std::size_t column = 0;
};

struct Xml2DbModel {
  std::string root;
  std::uint64_t elements_scanned = 0;
  std::vector<Xml2DbTable> tables;  // entry 0 is the root table
  std::unordered_map<std::string, std::size_t> table_by_path;
  std::unordered_map<std::string, ColumnRef> column_by_key;
};

// One element counted at the element path of `names`.
void count_element(Xml2DbScan& scan, const std::vector<std::string>& names);
// One prepared value of the field at `names` (attribute or own text). The
// empty text makes no field by itself, but a field that has one is neither
// an integer nor a decimal one; a NULL is not recorded.
void record_value(Xml2DbScan& scan, const std::vector<std::string>& names,
                  const std::optional<std::string_view>& attribute, std::string_view value);

// The field key of the attribute (or own text) of the element at `path`.
std::string field_key(std::string_view path, const std::optional<std::string_view>& attribute);

bool passes_integer_test(std::string_view text);
bool passes_float_test(std::string_view text);
ColumnKind decide_column_kind(const FieldStats& stats);

// The model of a scan; `prefix` is already normalised. Never fails.
// REQUIRES: scan.root is set.
Xml2DbModel build_xml2db_model(const Xml2DbScan& scan, std::string_view prefix,
                               records::DbType engine);

}  // namespace quorsql::import
