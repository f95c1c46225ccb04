/*
 * Defines the JSON codec of a saved query from a table of three required fields, listed in
 * array-form order.
 */
#include "records/saved_queries.hpp"

#include "records/codec.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<SavedQueryFile> {
  using Self = SavedQueryFile;
  static constexpr std::string_view name = "SavedQueryFile";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(name), QUORSQL_FIELD(sql), QUORSQL_FIELD(filename));
};
QUORSQL_DEFINE_RECORD(SavedQueryFile)

}  // namespace quorsql::records
