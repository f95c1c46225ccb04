// The privilege catalogue (which names may be granted at each level of each
// engine) and the translation of edited scopes into GRANT, REVOKE and ALTER
// ROLE statements. The preview and the apply command share these, so what
// the user previews is what runs. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/privilege.hpp"

namespace quorsql::admin {

using records::PrivilegeChange;

// The names offered at `level` ("global", "database", "schema", "table",
// compared exactly). Engine "postgres" selects the PostgreSQL lists; any
// other engine text the MySQL-family lists.
std::vector<std::string> privilege_types(std::string_view level, std::string_view engine);

// "global" without a database, else "table" with a table, else "database"
// without a schema, else "schema". Empty parts count as absent.
std::string privilege_level(const std::optional<std::string>& database,
                            const std::optional<std::string>& schema,
                            const std::optional<std::string>& table);

// One statement and the database whose connection must run it.
struct PrivilegeStatement {
  std::string database;
  std::string sql;  // without a terminating semicolon
  bool operator==(const PrivilegeStatement&) const = default;
};

// Every change's statements, changes in order. Names outside the level's
// catalogue are dropped. Throws Error for a PostgreSQL table change that
// names no schema: an unqualified name would follow the search path and
// could reach another schema's table.
std::vector<PrivilegeStatement> privilege_statements(std::string_view engine,
                                                     const std::vector<PrivilegeChange>& changes);

// The statements as preview lines, each ending ";"; for "postgres" a
// "-- database: {}" line before each run of statements on one database.
std::vector<std::string> privilege_preview(const std::vector<PrivilegeChange>& changes,
                                           const std::optional<std::string>& engine);

// 'user'@'host', both parts written by the one MySQL string-literal escaper.
std::string mysql_account_text(std::string_view user, std::string_view host);

// The database of a database-level MySQL GRANT: in backticks (doubled
// inside), with "\", "_" and "%" escaped by a backslash, since the server
// reads that name as a pattern and `a_b` would also grant on `aXb`.
std::string mysql_grant_database(std::string_view database);
// The same name unquoted: as the server stores it in its grant tables.
std::string mysql_grant_pattern(std::string_view database);

}  // namespace quorsql::admin
