// Option records of the long features, read from the `options` and `facts`
// arguments (never written back to the user interface). Defaults are the
// member initialisers, so a feature always sees a complete record.
// Plain values; one thread per object.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "records/record.hpp"

namespace quorsql::records {

// The first eight fields are required; `batch_size` is the sixth.
struct TransferOptions {
  bool create_table = false;
  bool drop_if_exists = false;
  bool truncate_before = false;
  bool create_records = false;
  bool continue_on_error = false;
  uint32_t batch_size = 0;
  bool include_auto_increment = false;
  bool restore_auto_increment = false;
  bool include_defaults = false;
  bool include_indexes = false;
  bool include_triggers = false;
  bool adjust_definer = true;
  bool include_foreign_keys = false;
  bool include_engine = false;
  bool include_charset = false;
  bool use_transaction = false;
  bool use_extended_insert = true;
  bool create_target_db_if_not_exists = false;
  // Source collation -> collation to use on the target.
  std::map<std::string, std::string> collation_map;

  bool operator==(const TransferOptions&) const = default;
};

// JSON keys are camelCase: format, delimiter, quoteChar, includeHeaders,
// nullValue, encoding, rowDelimiter, sqlTable, includeDdl.
struct ExportOptions {
  std::string format;
  std::string delimiter = ",";
  std::string quote_char = "\"";
  bool include_headers = true;
  std::string null_value;
  std::string encoding = "utf-8";
  std::string row_delimiter = "\r\n";
  std::optional<std::string> sql_table;
  bool include_ddl = false;

  bool operator==(const ExportOptions&) const = default;
};

struct Xml2DbOptions {
  bool relations = true;
  bool drop_existing = true;
  bool create_database = true;
  std::string table_prefix;
  uint32_t batch_size = 500;

  bool operator==(const Xml2DbOptions&) const = default;
};

// `mode` is required; the three numbers are optional but must stand in an
// array form (null for none).
struct InsertOptions {
  std::string mode;
  std::optional<double> alpha;
  std::optional<uint32_t> at_layer;
  std::optional<double> confidence;

  bool operator==(const InsertOptions&) const = default;
};

struct Fact {
  std::string entity;
  std::string relation;
  std::string target;

  bool operator==(const Fact&) const = default;
};

QUORSQL_RECORD_CODEC(TransferOptions);
QUORSQL_RECORD_CODEC(ExportOptions);
QUORSQL_RECORD_CODEC(Xml2DbOptions);
QUORSQL_RECORD_CODEC(InsertOptions);
QUORSQL_RECORD_CODEC(Fact);

}  // namespace quorsql::records
