/*
 * Ties the two column records to JSON by listing their members in RecordDesc tables, whose order
 * is also the element order of the array form, so moving an entry changes which element a member
 * takes.
 */
#include "records/column_def.hpp"

#include "records/codec.hpp"

namespace quorsql::records {

using P = Presence;

// Optional fields may be absent from an object but must stand in an array.
template <>
struct RecordDesc<NewColumnDef> {
  using Self = NewColumnDef;
  static constexpr std::string_view name = "NewColumnDef";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(col_type), QUORSQL_FIELD(nullable),
                      QUORSQL_FIELD(primary_key), QUORSQL_FIELD(auto_increment),
                      QUORSQL_FIELD(default_value, P::optional), QUORSQL_FIELD(unique));
};

template <>
struct RecordDesc<PkColumnDef> {
  using Self = PkColumnDef;
  static constexpr std::string_view name = "PkColumnDef";
  // In an array default_value is element 4 and auto_increment element 5, while NewColumnDef has
  // auto_increment at 5 and default_value at 6.
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(col_type), QUORSQL_FIELD(nullable),
                      QUORSQL_FIELD(default_value, P::optional), QUORSQL_FIELD(auto_increment),
                      QUORSQL_FIELD(comment, P::optional));
};

QUORSQL_DEFINE_RECORD(NewColumnDef)
QUORSQL_DEFINE_RECORD(PkColumnDef)

}  // namespace quorsql::records
