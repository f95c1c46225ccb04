/*
 * Lists server roles by letting PostgreSQL turn each pg_roles row into JSON and picking the true
 * flags out of it. Because the flags are looked up in the JSON rather than named in the SELECT, a
 * column the server lacks means a missing attribute, not a failed statement.
 */
#include "catalog/roles.hpp"

#include <boost/json/parse.hpp>

#include "catalog/sources.hpp"
#include "connections/session.hpp"

namespace quorsql::catalog {
namespace {

// Pairs the word shown with the pg_roles column behind it. The order here is the order of
// RoleEntry::attributes, which operator== compares by position.
constexpr std::pair<const char*, const char*> kAttributes[] = {
    {"BYPASSRLS", "rolbypassrls"}, {"CREATEDB", "rolcreatedb"}, {"CREATEROLE", "rolcreaterole"},
    {"INHERIT", "rolinherit"},     {"LOGIN", "rolcanlogin"},    {"REPLICATION", "rolreplication"},
    {"SUPERUSER", "rolsuper"},
};

}  // namespace

std::vector<RoleEntry> pg_role_rows(const TextRows& rows) {
  std::vector<RoleEntry> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    RoleEntry e{text_at(r, 0), {}};
    boost::system::error_code ec;
    // The error_code overload reports bad JSON through `ec` instead of throwing, so one bad row
    // still yields its role name.
    const boost::json::value v = boost::json::parse(text_at(r, 1), ec);
    if (!ec && v.is_object()) {
      for (const auto& [word, column] : kAttributes) {
        const auto* m = v.as_object().if_contains(column);
        if (m && m->is_bool() && m->as_bool()) e.attributes.emplace_back(word);
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<RoleEntry> pg_list_roles(connections::Session& session) {
  // The server receives pg\_%, where the backslash makes the underscore literal: pg_monitor is
  // left out, but a role named pgadmin stays.
  return pg_role_rows(session.rows(
      "SELECT rolname::text, row_to_json(r)::text FROM pg_roles r WHERE rolname NOT LIKE 'pg\\_%' "
      "ORDER BY rolname"));
}

std::vector<RoleEntry> pg_list_roles(const Connection& conn) {
  return pg_list_roles(*open_session(conn, "postgres"));
}

}  // namespace quorsql::catalog
