/*
 * Reads privilege changes, singly or as a list, from an already parsed JSON value, using the field
 * table below for keys, order and presence.
 */
#include "records/privilege.hpp"

#include "records/read.hpp"

namespace quorsql::records {

using P = Presence;

template <>
struct RecordDesc<PrivilegeChange> {
  using Self = PrivilegeChange;
  static constexpr std::string_view name = "PrivilegeChange";
  // A change sent without `held` reads as an empty list, so an absent list and an empty one look
  // the same afterwards.
  static constexpr auto fields = std::make_tuple(
      QUORSQL_FIELD(username), QUORSQL_FIELD(host), QUORSQL_FIELD(database, P::optional),
      // The one optional part that an array form may leave out.
      QUORSQL_FIELD(schema, P::defaulted), QUORSQL_FIELD(table, P::optional), QUORSQL_FIELD(grant),
      QUORSQL_FIELD(revoke), QUORSQL_FIELD(held, P::defaulted));
};

QUORSQL_DEFINE_RECORD(PrivilegeChange)

std::vector<PrivilegeChange> privilege_change_list_from_json(const boost::json::value& v) {
  return read<std::vector<PrivilegeChange>>(v);
}
PrivilegeChange privilege_change_from_json(const boost::json::value& v) {
  return read<PrivilegeChange>(v);
}

}  // namespace quorsql::records
