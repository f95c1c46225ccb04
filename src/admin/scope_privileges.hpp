// Which privileges every account holds at one scope (the server, a
// database, a PostgreSQL schema or a table): get_scope_privileges, the row
// mapping and grouping behind it, and list_privilege_objects, the schemas
// and tables of a PostgreSQL database for the scope tree.
//
// Safe from any thread; no state between calls. Failures throw Error with
// the pool's or the driver's text unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/text_rows.hpp"
#include "records/connection.hpp"
#include "records/module_record.hpp"

namespace quorsql::admin {

// One privilege held by one account at the scope, before grouping.
struct PrivilegeGrantRow {
  std::string user;
  std::string host;
  std::string privilege;
  bool grantable = false;
  bool operator==(const PrivilegeGrantRow&) const = default;
};

struct ScopePrivileges {
  std::string user;
  std::string host;
  std::vector<std::string> privileges;
  bool operator==(const ScopePrivileges&) const = default;
};

struct PrivilegeObjects {
  std::string schema;
  std::vector<std::string> tables;
  bool operator==(const PrivilegeObjects&) const = default;
};

// Wire records through the records codec (records/write.hpp's to_json).
QUORSQL_MODULE_RECORD_CODEC(ScopePrivileges);
QUORSQL_MODULE_RECORD_CODEC(PrivilegeObjects);

// Rows whose first three cells are the grantee ('user'@'host'), the
// privilege type and the is-grantable flag ("yes" in any case is true).
std::vector<PrivilegeGrantRow> privilege_flag_rows(const std::vector<catalog::TextRow>& rows);

// One entry per (user, host) in order of first appearance, holding the
// upper-cased privileges that are in `allowed`, each once, and "GRANT
// OPTION" when a grantable row was seen and `allowed` offers it.
std::vector<ScopePrivileges> group_scope_privileges(const std::vector<PrivilegeGrantRow>& rows,
                                                    const std::vector<std::string>& allowed);

// Empty texts count as not given. Refuses SQLite and SQL Server profiles.
std::vector<ScopePrivileges> get_scope_privileges(const records::Connection& conn,
                                                  const std::optional<std::string>& database,
                                                  const std::optional<std::string>& schema,
                                                  const std::optional<std::string>& table);

// Groups (schema, relation or NULL) rows ordered by schema.
std::vector<PrivilegeObjects> privilege_object_rows(const std::vector<catalog::TextRow>& rows);
// "list_privilege_objects is PostgreSQL-only" for every other engine.
std::vector<PrivilegeObjects> list_privilege_objects(const records::Connection& conn,
                                                     const std::string& database);

std::string scope_privileges_json(const std::vector<ScopePrivileges>& entries);
std::string privilege_objects_json(const std::vector<PrivilegeObjects>& objects);

}  // namespace quorsql::admin
