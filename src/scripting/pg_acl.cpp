#include "scripting/pg_acl.hpp"

#include "core/error.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_catalog_rows.hpp"

namespace quorsql::scripting {
namespace {

using engines::postgres::Result;
using engines::postgres::Row;

// Each kind's ACL, owner and acldefault() letter, as (acl, owner, kind)
// of one row.
const char* acl_source(PgAclOf kind) {
  switch (kind) {
    case PgAclOf::relation:
      return "SELECT relacl, relowner, CASE WHEN relkind = 'S' THEN 's' ELSE 'r' END::\"char\" "
             "FROM pg_class WHERE oid = $1::regclass";
    case PgAclOf::routine:
      return "SELECT proacl, proowner, 'f'::\"char\" FROM pg_proc WHERE oid = $1::oid";
    case PgAclOf::type:
      return "SELECT typacl, typowner, 'T'::\"char\" FROM pg_type WHERE oid = $1::oid";
    case PgAclOf::schema:
      return "SELECT nspacl, nspowner, 'n'::\"char\" FROM pg_namespace WHERE nspname = $1";
  }
  return "";
}

// Whether the ACL was ever set, then per grantee and grant option the
// privileges, in the ACL's own order, which grants in that order rebuild.
std::string grants_query(PgAclOf kind) {
  return std::string(
             "SELECT s.acl IS NOT NULL, a.grantee = 0, r.rolname::text, string_agg("
             "a.privilege_type, ', ' ORDER BY a.n), a.is_grantable FROM (") +
         acl_source(kind) +
         ") s(acl, owner, kind) LEFT JOIN LATERAL (SELECT * FROM aclexplode(s.acl) WITH "
         "ORDINALITY AS "
         "x(grantor, grantee, privilege_type, is_grantable, n) WHERE x.grantee <> s.owner) a ON "
         "TRUE LEFT JOIN pg_roles r ON r.oid = a.grantee GROUP BY 1, 2, 3, 5 ORDER BY min(a.n)";
}

// The rights an owner holds by default that the ACL takes from it; NULL
// for none.
std::string owner_revoked_query(PgAclOf kind) {
  return std::string("SELECT string_agg(d.privilege_type, ', ' ORDER BY d.privilege_type) FROM (") +
         acl_source(kind) +
         ") s(acl, owner, kind) CROSS JOIN LATERAL aclexplode(acldefault(s.kind, s.owner)) d "
         "WHERE d.grantee = s.owner AND NOT EXISTS (SELECT 1 FROM aclexplode(s.acl) x WHERE "
         "x.grantee = s.owner AND x.privilege_type = d.privilege_type)";
}

constexpr const char* kColumnGrantsSql =
    "SELECT t.attname::text, a.grantee = 0, r.rolname::text, string_agg(a.privilege_type, ', ' "
    "ORDER BY a.n), a.is_grantable FROM pg_attribute t JOIN pg_class c ON c.oid = t.attrelid "
    "CROSS JOIN LATERAL aclexplode(t.attacl) WITH ORDINALITY AS a(grantor, grantee, "
    "privilege_type, is_grantable, n) LEFT JOIN pg_roles r ON r.oid = a.grantee WHERE t.attrelid "
    "= $1::regclass AND t.attnum > 0 AND NOT t.attisdropped AND a.grantee <> c.relowner GROUP BY "
    "t.attnum, 1, 2, 3, 5 ORDER BY t.attnum, min(a.n)";

using pg_rows::text;

std::string grantee(const Row& row, size_t is_public, size_t name) {
  return text(row, is_public) == "t"
             ? "PUBLIC"
             : engines::quote_ident(records::DbType::postgres, text(row, name));
}

std::string grant(const std::string& privileges, const std::string& target, const std::string& to,
                  bool grantable) {
  return "GRANT " + privileges + " ON " + target + " TO " + to +
         (grantable ? " WITH GRANT OPTION" : "") + ";\n";
}

}  // namespace

std::string pg_grants_sql(engines::postgres::Connection& c, PgAclOf kind, const std::string& object,
                          const std::string& target) {
  const Result rows = c.execute_params(grants_query(kind), {object});
  if (rows.size() == 0 || text(rows.row(0), 0) != "t") return "";
  std::string out;
  // Grants that start from the default ACL keep its order, so PUBLIC loses
  // its default rights only where it holds none.
  bool public_holds = false;
  for (size_t i = 0; i < rows.size(); ++i)
    public_holds = public_holds || text(rows.row(i), 1) == "t";
  if (!public_holds && (kind == PgAclOf::routine || kind == PgAclOf::type))
    out += "REVOKE ALL ON " + target + " FROM PUBLIC;\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row r = rows.row(i);
    if (!r.value(1)) continue;  // only the owner's own rights
    out += grant(text(r, 3), target, grantee(r, 1, 2), text(r, 4) == "t");
  }
  // The role that loads the script owns what it creates.
  const Result revoked = c.execute_params(owner_revoked_query(kind), {object});
  if (revoked.size() > 0 && revoked.row(0).value(0))
    out += "REVOKE " + text(revoked.row(0), 0) + " ON " + target + " FROM CURRENT_USER;\n";
  return out;
}

std::string pg_column_grants_sql(engines::postgres::Connection& c, const std::string& regclass,
                                 const std::string& table_sql) {
  const Result rows = c.execute_params(kColumnGrantsSql, {regclass});
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row r = rows.row(i);
    const std::string column = engines::quote_ident(records::DbType::postgres, text(r, 0));
    out += grant(text(r, 3) + " (" + column + ")", "TABLE " + table_sql, grantee(r, 1, 2),
                 text(r, 4) == "t");
  }
  return out;
}

std::string pg_comment_sql(const std::string& target, const std::optional<std::string>& comment) {
  if (!comment) return "";
  return "COMMENT ON " + target + " IS " + engines::quote_literals({*comment})[0] + ";\n";
}

}  // namespace quorsql::scripting
