// A change to one account's privileges on one object, as the privilege
// editor sends it in `changes`; read only.
// Plain value; one thread per object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "records/record.hpp"

namespace quorsql::records {

// The object is table-level when `table` is given, else schema-level when
// `schema` is, else database-level when `database` is, else server-wide.
struct PrivilegeChange {
  std::string username;
  std::string host;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> table;
  std::vector<std::string> grant;
  std::vector<std::string> revoke;
  // Every privilege the account holds on the object after the change.
  std::vector<std::string> held;

  bool operator==(const PrivilegeChange&) const = default;
};

QUORSQL_RECORD_CODEC(PrivilegeChange);

// Throw ReadError (read.hpp) on a fault.
std::vector<PrivilegeChange> privilege_change_list_from_json(const boost::json::value& v);
PrivilegeChange privilege_change_from_json(const boost::json::value& v);

}  // namespace quorsql::records
