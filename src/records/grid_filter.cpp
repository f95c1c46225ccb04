/*
 * Defines how filters and sorts arrive from the user interface as JSON, with FilterCond nested in
 * GridFilter. There are no named functions here; other modules use the codecs defined at the end.
 */
#include "records/grid_filter.hpp"

#include "records/codec.hpp"

namespace quorsql::records {

using P = Presence;

template <>
struct EnumDesc<FilterOp> {
  // Position gives the operator: "<=" has index 4, the value of FilterOp::le. Swapping two words
  // would silently change the meaning of filters.
  static constexpr std::string_view words[] = {
      "=",      "!=",   "<",    ">",       "<=",    ">=",       "like",   "notlike",
      "starts", "ends", "null", "notnull", "empty", "notempty", "inlist", "notinlist"};
};

template <>
struct RecordDesc<FilterCond> {
  using Self = FilterCond;
  static constexpr std::string_view name = "FilterCond";
  // value may be left out, as "null" and "notnull" need no operand.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(column), QUORSQL_FIELD(op), QUORSQL_FIELD(value, P::defaulted));
};

template <>
struct RecordDesc<GridFilter> {
  using Self = GridFilter;
  static constexpr std::string_view name = "GridFilter";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(search, P::defaulted), QUORSQL_FIELD(conditions, P::defaulted));
};

template <>
struct RecordDesc<GridSort> {
  using Self = GridSort;
  static constexpr std::string_view name = "GridSort";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(column), QUORSQL_FIELD(desc, P::defaulted));
};

template <>
struct RecordDesc<CacheSort> {
  using Self = CacheSort;
  static constexpr std::string_view name = "CacheSort";
  // Unlike GridSort, column is a number here, described to the reader as "usize".
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(column).expecting("usize"), QUORSQL_FIELD(desc, P::defaulted));
};

QUORSQL_DEFINE_ENUM(FilterOp)
QUORSQL_DEFINE_RECORD(FilterCond)
QUORSQL_DEFINE_RECORD(GridFilter)
QUORSQL_DEFINE_RECORD(GridSort)
QUORSQL_DEFINE_RECORD(CacheSort)

}  // namespace quorsql::records
