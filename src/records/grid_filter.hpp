// Grid filters and sorts as the user interface sends them (`filter`,
// `sort`); read only. What SQL they become is the grid's business.
// Plain values; one thread per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace quorsql::records {

// JSON words, in this order: "=", "!=", "<", ">", "<=", ">=", "like",
// "notlike", "starts", "ends", "null", "notnull", "empty", "notempty",
// "inlist", "notinlist".
enum class FilterOp : uint8_t {
  eq,
  ne,
  lt,
  gt,
  le,
  ge,
  like,
  notlike,
  starts,
  ends,
  null,
  notnull,
  empty,
  notempty,
  inlist,
  notinlist,
};

struct FilterCond {
  std::string column;
  FilterOp op = FilterOp::eq;
  // Always text; for inlist/notinlist a comma-separated list.
  std::string value;

  bool operator==(const FilterCond&) const = default;
};

struct GridFilter {
  std::optional<std::string> search;
  std::vector<FilterCond> conditions;

  bool operator==(const GridFilter&) const = default;
};

struct GridSort {
  std::string column;
  bool desc = false;

  bool operator==(const GridSort&) const = default;
};

// Sorts cached result rows by the column at a zero-based position.
struct CacheSort {
  uint64_t column = 0;
  bool desc = false;

  bool operator==(const CacheSort&) const = default;
};

QUORSQL_RECORD_CODEC(FilterOp);
QUORSQL_RECORD_CODEC(FilterCond);
QUORSQL_RECORD_CODEC(GridFilter);
QUORSQL_RECORD_CODEC(GridSort);
QUORSQL_RECORD_CODEC(CacheSort);

}  // namespace quorsql::records
