/*
 * Answers which accounts hold which privileges on a server, database, schema or table, and which
 * relations of a PostgreSQL database can be chosen for that. get_scope_privileges works out the
 * privileges allowed at the level, then one reader per engine queries the catalog and turns its
 * rows into PrivilegeGrantRow values, which group_scope_privileges folds into one entry per
 * account. PostgreSQL without a database takes a shorter path and lists roles with their
 * attributes. The functions that shape rows need no connection, only rows with their columns in
 * the expected order.
 */
#include "admin/scope_privileges.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "admin/accounts.hpp"
#include "admin/privileges.hpp"
#include "catalog/admin_rows.hpp"
#include "catalog/roles.hpp"
#include "catalog/sources.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "grid/key_sql.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<admin::ScopePrivileges> {
  using Self = admin::ScopePrivileges;
  static constexpr std::string_view name = "ScopePrivileges";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(user), QUORSQL_FIELD(host), QUORSQL_FIELD(privileges));
};

template <>
struct RecordDesc<admin::PrivilegeObjects> {
  using Self = admin::PrivilegeObjects;
  static constexpr std::string_view name = "PrivilegeObjects";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(schema), QUORSQL_FIELD(tables));
};

}  // namespace quorsql::records

namespace quorsql::admin {
QUORSQL_DEFINE_MODULE_RECORD(ScopePrivileges)
QUORSQL_DEFINE_MODULE_RECORD(PrivilegeObjects)
}  // namespace quorsql::admin

namespace quorsql::admin {
namespace {

// An empty string means the same as an absent value: that level was not chosen.
bool given(const std::optional<std::string>& s) { return s && !s->empty(); }

// The order is what privilege_flag_rows reads by position: grantee, privilege, grantable flag.
constexpr const char* kMysqlColumns =
    "CAST(GRANTEE AS CHAR), CAST(PRIVILEGE_TYPE AS CHAR), CAST(IS_GRANTABLE AS CHAR)";
// Same column order as for MySQL. PUBLIC has no row in pg_roles, so the left join leaves the role
// name null and COALESCE puts the word in.
constexpr const char* kPgColumns =
    "COALESCE(r.rolname::text, 'PUBLIC'), a.privilege_type::text, a.is_grantable";

std::vector<ScopePrivileges> mysql_scope(const records::Connection& conn,
                                         const std::optional<std::string>& database,
                                         const std::optional<std::string>& table,
                                         const std::vector<std::string>& allowed) {
  catalog::TextRows rows;
  if (!given(database)) {
    rows = catalog::mysql_rows(
        conn, "mysql",
        fmt::format("SELECT {} FROM information_schema.USER_PRIVILEGES", kMysqlColumns));
  } else if (!given(table)) {
    // A grant made by this program stores the escaped pattern; one made by
    // hand with the plain name also covers the database. Both count.
    rows = catalog::mysql_rows(
        conn, "mysql",
        fmt::format("SELECT {} FROM information_schema.SCHEMA_PRIVILEGES WHERE TABLE_SCHEMA = ? OR "
                    "TABLE_SCHEMA = ?",
                    kMysqlColumns),
        {*database, mysql_grant_pattern(*database)});
  } else {
    // Only database-level grants are patterns. A table grant names its database literally, so one
    // comparison with the plain name is enough.
    rows = catalog::mysql_rows(
        conn, "mysql",
        fmt::format("SELECT {} FROM information_schema.TABLE_PRIVILEGES WHERE TABLE_SCHEMA = ? AND "
                    "TABLE_NAME = ?",
                    kMysqlColumns),
        {*database, *table});
  }
  return group_scope_privileges(privilege_flag_rows(rows.rows), allowed);
}

std::vector<ScopePrivileges> pg_scope(const records::Connection& conn,
                                      const std::optional<std::string>& database,
                                      const std::optional<std::string>& schema,
                                      const std::optional<std::string>& table,
                                      const std::vector<std::string>& allowed) {
  if (!given(database)) {
    std::vector<ScopePrivileges> out;
    // No access list is read at server level; the role attributes stand in for privileges. They
    // are not filtered by `allowed`, and the host stays empty because PostgreSQL roles have none.
    for (auto& r : catalog::pg_list_roles(conn)) out.push_back({r.name, "", r.attributes});
    return out;
  }
  catalog::TextRows rows;
  if (!given(schema)) {
    // A null datacl means the object still has its built-in privileges, which acldefault spells
    // out; without it an untouched database would show no grants, not even its owner's.
    // pg_database is shared by the cluster, so it can be read from the postgres database.
    rows = catalog::pg_rows(
        conn, "postgres",
        fmt::format("SELECT {} FROM pg_database d CROSS JOIN LATERAL aclexplode(COALESCE(d.datacl, "
                    "acldefault('d', d.datdba))) a LEFT JOIN pg_roles r ON r.oid = a.grantee WHERE "
                    "d.datname = $1",
                    kPgColumns),
        {*database});
  } else if (!given(table)) {
    // pg_namespace and pg_class exist separately in each database, so these two queries have to
    // connect to the chosen database itself.
    rows = catalog::pg_rows(
        conn, *database,
        fmt::format(
            "SELECT {} FROM pg_namespace n CROSS JOIN LATERAL aclexplode(COALESCE(n.nspacl, "
            "acldefault('n', n.nspowner))) a LEFT JOIN pg_roles r ON r.oid = a.grantee "
            "WHERE n.nspname = $1",
            kPgColumns),
        {*schema});
  } else {
    rows = catalog::pg_rows(
        conn, *database,
        fmt::format("SELECT {} FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace CROSS "
                    "JOIN LATERAL aclexplode(COALESCE(c.relacl, acldefault('r', c.relowner))) a "
                    "LEFT JOIN pg_roles r ON r.oid = a.grantee WHERE n.nspname = $1 AND c.relname "
                    "= $2",
                    kPgColumns),
        {*schema, *table});
  }
  std::vector<PrivilegeGrantRow> grants;
  grants.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    // Accepts both spellings of a true boolean; an empty or other cell counts as not grantable.
    const std::string flag = catalog::text_at(r, 2);
    grants.push_back(
        {catalog::text_at(r, 0), "", catalog::text_at(r, 1), flag == "t" || flag == "true"});
  }
  return group_scope_privileges(grants, allowed);
}

}  // namespace

std::vector<PrivilegeGrantRow> privilege_flag_rows(const std::vector<catalog::TextRow>& rows) {
  std::vector<PrivilegeGrantRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    // MySQL gives the grantee as one text: 'app'@'%' is split into user app and host %, the pair
    // that identifies an account when rows are grouped.
    auto [user, host] = grid::split_account(catalog::text_at(r, 0));
    const std::string flag = catalog::text_at(r, 2);
    out.push_back({std::move(user), std::move(host), catalog::text_at(r, 1),
                   flag.size() == 3 && core::iequals_ascii(flag, "yes")});
  }
  return out;
}

// Accounts and their privileges keep the order in which the rows first name them, without repeats.
// If the row names pass the filter unchanged, SELECT (grantable) and INSERT for one account give
// SELECT, GRANT OPTION, INSERT, provided `allowed` holds all three.
std::vector<ScopePrivileges> group_scope_privileges(const std::vector<PrivilegeGrantRow>& rows,
                                                    const std::vector<std::string>& allowed) {
  std::vector<ScopePrivileges> out;
  auto has = [](const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  for (const auto& row : rows) {
    auto it = std::find_if(out.begin(), out.end(), [&](const ScopePrivileges& e) {
      return e.user == row.user && e.host == row.host;
    });
    // The entry is made before any filtering, so an account whose privileges are all filtered out
    // still appears, with an empty list. insert may move the vector's storage, so its returned
    // iterator is the one to use.
    if (it == out.end()) it = out.insert(out.end(), {row.user, row.host, {}});
    if (allowed.empty()) continue;
    // The filter returns a list, so one row can add several names, one or none.
    for (auto& privilege : catalog::allowed_privilege_names({row.privilege}, allowed))
      if (!has(it->privileges, privilege)) it->privileges.push_back(std::move(privilege));
    // The right to pass a privilege on arrives as a flag on the row. It becomes one entry for the
    // whole account, and only at levels that offer GRANT OPTION.
    if (row.grantable && has(allowed, "GRANT OPTION") && !has(it->privileges, "GRANT OPTION"))
      it->privileges.emplace_back("GRANT OPTION");
  }
  return out;
}

std::vector<ScopePrivileges> get_scope_privileges(const records::Connection& conn,
                                                  const std::optional<std::string>& database,
                                                  const std::optional<std::string>& schema,
                                                  const std::optional<std::string>& table) {
  // Has to come first: below this point whatever is not PostgreSQL is handled as MySQL.
  require_account_engine(conn);
  const bool pg = conn.db_type == records::DbType::postgres;
  const auto allowed =
      privilege_types(privilege_level(database, schema, table), pg ? "postgres" : "mysql");
  // The schema goes only to the PostgreSQL reader, as a MySQL schema is the database itself.
  return pg ? pg_scope(conn, database, schema, table, allowed)
            : mysql_scope(conn, database, table, allowed);
}

std::vector<PrivilegeObjects> privilege_object_rows(const std::vector<catalog::TextRow>& rows) {
  std::vector<PrivilegeObjects> out;
  for (const auto& r : rows) {
    const std::string schema = catalog::text_at(r, 0);
    // Only the last entry is compared, so the rows have to arrive sorted by schema; otherwise a
    // schema would appear more than once. Rows (app, a), (app, b), (log, null) give app with a and
    // b, and log with no tables.
    if (out.empty() || out.back().schema != schema) out.push_back({schema, {}});
    // A null relation comes from the left join and stands for a schema without relations, which is
    // kept with an empty list.
    if (const auto& rel = catalog::cell_at(r, 1)) out.back().tables.push_back(*rel);
  }
  return out;
}

std::vector<PrivilegeObjects> list_privilege_objects(const records::Connection& conn,
                                                     const std::string& database) {
  if (conn.db_type != records::DbType::postgres)
    throw Error("list_privilege_objects is PostgreSQL-only");
  // The relkind test sits in the join condition because in WHERE it would remove schemas that have
  // no matching relation. The escaped underscore in the pattern hides pg_catalog and pg_toast but
  // keeps a schema named pgdata. ORDER BY supplies the grouping that privilege_object_rows relies
  // on.
  return privilege_object_rows(
      catalog::pg_rows(
          conn, database,
          "SELECT n.nspname::text, c.relname::text FROM pg_namespace n LEFT JOIN "
          "pg_class c ON c.relnamespace = n.oid AND c.relkind IN ('r','p','v','m','f') "
          "WHERE n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> 'information_schema' "
          "ORDER BY 1, 2")
          .rows);
}

std::string scope_privileges_json(const std::vector<ScopePrivileges>& entries) {
  return records::to_json(entries);
}

std::string privilege_objects_json(const std::vector<PrivilegeObjects>& objects) {
  return records::to_json(objects);
}

}  // namespace quorsql::admin
