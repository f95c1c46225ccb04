// The roles of a PostgreSQL server with their switched-on attributes.
// Roles are server-wide, so the read goes to the maintenance database
// "postgres" whatever database the profile names.
//
// Safe from any thread; no state between calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

struct RoleEntry {
  std::string name;
  std::vector<std::string> attributes;  // BYPASSRLS, CREATEDB, ... in that order
  bool operator==(const RoleEntry&) const = default;
};

std::vector<RoleEntry> pg_list_roles(const Connection& conn);
// The same on a session of the server, of any of its databases.
std::vector<RoleEntry> pg_list_roles(connections::Session& session);
// Rows of (rolname, row_to_json(r)); a JSON text that does not parse gives
// no attributes.
std::vector<RoleEntry> pg_role_rows(const TextRows& rows);

}  // namespace quorsql::catalog
