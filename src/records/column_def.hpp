// Column definitions sent for a new table (`columns`, `newColumns`) and
// for columns redefined with a primary key (`modifyColumns`); read only.
// Plain values; one thread per object.
#pragma once

#include <optional>
#include <string>

#include "records/record.hpp"

namespace quorsql::records {

struct NewColumnDef {
  std::string name;
  std::string col_type;  // SQL text such as VARCHAR(255)
  bool nullable = false;
  bool primary_key = false;
  bool auto_increment = false;
  std::optional<std::string> default_value;  // always text
  bool unique = false;

  bool operator==(const NewColumnDef&) const = default;
};

// Field order differs from NewColumnDef: default_value comes before
// auto_increment.
struct PkColumnDef {
  std::string name;
  std::string col_type;
  bool nullable = false;
  std::optional<std::string> default_value;
  bool auto_increment = false;
  std::optional<std::string> comment;

  bool operator==(const PkColumnDef&) const = default;
};

QUORSQL_RECORD_CODEC(NewColumnDef);
QUORSQL_RECORD_CODEC(PkColumnDef);

}  // namespace quorsql::records
