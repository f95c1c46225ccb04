#include "scripting/pg_schema.hpp"

#include <algorithm>
#include <vector>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_acl.hpp"

namespace quorsql::scripting {
namespace {

using engines::postgres::Connection;
using engines::postgres::Result;

constexpr const char* kCurrentSchemaSql =
    "SELECT n.nspname::text, obj_description(n.oid, 'pg_namespace') FROM pg_namespace n WHERE "
    "n.nspname = current_schema()";
// The session's search path as it resolves: the schemas that exist, in order.
constexpr const char* kSearchPathSql =
    "SELECT s::text FROM unnest(current_schemas(false)) WITH ORDINALITY AS u(s, i) ORDER BY i";
// The user schemas other than the current one that hold tables or views
// of their own (an extension's come with it).
constexpr const char* kSchemasWithTablesSql =
    "SELECT n.nspname::text FROM pg_namespace n WHERE n.nspname NOT IN ('pg_catalog', "
    "'information_schema', 'pg_toast') AND n.nspname NOT LIKE 'pg\\_temp\\_%' AND n.nspname NOT "
    "LIKE 'pg\\_toast\\_temp\\_%' AND n.nspname IS DISTINCT FROM current_schema() AND EXISTS "
    "(SELECT 1 FROM pg_class c WHERE c.relnamespace = n.oid AND c.relkind IN ('r', 'p', 'v', "
    "'m') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = 'pg_class'::regclass AND "
    "e.objid = c.oid AND e.deptype = 'e')) ORDER BY n.nspname COLLATE \"C\"";
// Whether the current schema holds anything a dump writes besides its
// extensions.
constexpr const char* kHoldsObjectsSql =
    "SELECT EXISTS (SELECT 1 FROM pg_class c WHERE c.relnamespace = n.oid AND c.relkind IN ('r', "
    "'p', 'v', 'm', 'S') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = c.oid AND "
    "e.deptype = 'e')) OR EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = n.oid AND NOT "
    "EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = p.oid AND e.deptype = 'e')) OR EXISTS "
    "(SELECT 1 FROM pg_type t WHERE t.typnamespace = n.oid AND t.typtype IN ('e', 'd', 'r') AND "
    "NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = t.oid AND e.deptype = 'e')) FROM "
    "pg_namespace n WHERE n.nspname = current_schema()";

// What the schemas of the search path other than the current one hold that
// a dump writes (an extension's objects come with it, a column's own
// sequence with its table), in the path's order.
constexpr const char* kLeftOutOfPathSql =
    "WITH path AS (SELECT s, i FROM unnest(current_schemas(false)) WITH ORDINALITY AS u(s, i) "
    "WHERE s <> current_schema()) SELECT p.s::text, o.kind, o.name FROM path p JOIN pg_namespace "
    "n ON n.nspname = p.s CROSS JOIN LATERAL (SELECT CASE WHEN c.relkind IN ('v', 'm') THEN "
    "'view' WHEN c.relkind = 'S' THEN 'sequence' ELSE 'table' END AS kind, c.relname::text AS "
    "name, 0 AS o FROM pg_class c WHERE c.relnamespace = n.oid AND c.relkind IN ('r', 'p', 'f', "
    "'v', 'm', 'S') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = "
    "'pg_class'::regclass AND e.objid = c.oid AND (e.deptype = 'e' OR (c.relkind = 'S' AND "
    "e.deptype IN ('a', 'i')))) UNION ALL SELECT CASE r.prokind WHEN 'p' THEN 'procedure' WHEN "
    "'a' THEN 'aggregate' ELSE 'function' END, r.proname::text, 1 FROM pg_proc r WHERE "
    "r.pronamespace = n.oid AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = "
    "'pg_proc'::regclass AND e.objid = r.oid AND e.deptype = 'e') UNION ALL SELECT 'type', "
    "t.typname::text, 2 FROM pg_type t WHERE t.typnamespace = n.oid AND t.typtype IN ('e', 'd', "
    "'r') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = 'pg_type'::regclass AND "
    "e.objid = t.oid AND e.deptype = 'e')) o ORDER BY p.i, o.o, o.name COLLATE \"C\"";

// At most this many of the objects left out are named; the rest are counted.
constexpr size_t kLeftOutNamed = 12;

// Per default ACL of the current schema and grantee (and grant option):
// the role whose objects it is for, their kind, and the privileges.
constexpr const char* kDefaultPrivilegesSql =
    "SELECT r.rolname::text, d.defaclobjtype::text, a.grantee = 0, g.rolname::text, "
    "string_agg(a.privilege_type, ', ' ORDER BY a.n), a.is_grantable FROM pg_default_acl d JOIN "
    "pg_namespace s ON s.oid = d.defaclnamespace JOIN pg_roles r ON r.oid = d.defaclrole CROSS "
    "JOIN LATERAL aclexplode(d.defaclacl) WITH ORDINALITY AS a(grantor, grantee, privilege_type, "
    "is_grantable, n) LEFT JOIN pg_roles g ON g.oid = a.grantee WHERE s.nspname = "
    "current_schema() GROUP BY d.oid, 1, 2, 3, 4, 6 ORDER BY d.oid, min(a.n)";

const char* default_privileges_objects(std::string_view kind) {
  if (kind == "S") return "SEQUENCES";
  if (kind == "f") return "FUNCTIONS";
  if (kind == "T") return "TYPES";
  return "TABLES";
}

std::string pg_name(std::string_view name) {
  return engines::quote_ident(records::DbType::postgres, name);
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(pg_name(n));
  return core::join(out, ", ");
}

// " The database's tables and views are in schema ...." naming `others`,
// or "".
std::string where_the_tables_are(const std::vector<std::string>& others) {
  if (others.empty()) return "";
  return std::string(others.size() == 1 ? " The database's tables and views are in schema "
                                        : " The database's tables and views are in schemas ") +
         quoted_list(others) + ".";
}

[[noreturn]] void no_schema_selected(Connection& c) {
  throw Error("No schema is selected: the search path names no schema that exists." +
              where_the_tables_are(
                  dump_text::pg_rows_first_strings(c.execute_params(kSchemasWithTablesSql, {}))));
}

}  // namespace

std::string pg_schema_prologue_sql(const records::Connection& conn, const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  Connection& c = *lease;
  const Result current = c.execute_params(kCurrentSchemaSql, {});
  if (current.size() == 0) no_schema_selected(c);
  const std::string schema(current.row(0).value(0).value_or(""));
  const std::optional<std::string_view> comment = current.row(0).value(1);
  std::string out;
  // A fresh database has public already, with its owner's comment and
  // rights; the script changes them only where the source did.
  if (schema != "public") {
    out += "CREATE SCHEMA IF NOT EXISTS " + pg_name(schema) + ";\n";
    out += pg_grants_sql(c, PgAclOf::schema, schema, "SCHEMA " + pg_name(schema));
  }
  if (comment && (schema != "public" || *comment != "standard public schema"))
    out += pg_comment_sql("SCHEMA " + pg_name(schema), std::string(*comment));
  const std::vector<std::string> path =
      dump_text::pg_rows_first_strings(c.execute_params(kSearchPathSql, {}));
  out += "SET search_path = " + quoted_list(path) + ";\n\n";
  return out;
}

std::string pg_default_privileges_sql(const records::Connection& conn,
                                      const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  Connection& c = *lease;
  const Result rows = c.execute_params(kDefaultPrivilegesSql, {});
  if (rows.size() == 0) return "";
  const std::string schema = pg_name(c.query_value("SELECT current_schema()").value_or(""));
  std::string out = "-- Default privileges\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto r = rows.row(i);
    const auto cell = [&](size_t k) { return std::string(r.value(k).value_or("")); };
    out += "ALTER DEFAULT PRIVILEGES FOR ROLE " + pg_name(cell(0)) + " IN SCHEMA " + schema +
           " GRANT " + cell(4) + " ON " + default_privileges_objects(cell(1)) + " TO " +
           (cell(2) == "t" ? std::string("PUBLIC") : pg_name(cell(3))) +
           (cell(5) == "t" ? " WITH GRANT OPTION" : "") + ";\n";
  }
  return out + "\n";
}

void pg_refuse_empty_current_schema(const records::Connection& conn, const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  Connection& c = *lease;
  const Result holds = c.execute_params(kHoldsObjectsSql, {});
  if (holds.size() == 0) no_schema_selected(c);
  if (holds.row(0).value(0).value_or("") == "t") return;
  const std::vector<std::string> others =
      dump_text::pg_rows_first_strings(c.execute_params(kSchemasWithTablesSql, {}));
  if (others.empty()) return;
  const std::string schema = c.query_value("SELECT current_schema()").value_or("");
  throw Error("Schema " + pg_name(schema) +
              ", the connection's current schema, holds nothing to dump." +
              where_the_tables_are(others) +
              " Make the schema to dump the connection's own (its search path) and dump again.");
}

void pg_refuse_schemas_left_out(const records::Connection& conn, const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  Connection& c = *lease;
  const Result rows = c.execute_params(kLeftOutOfPathSql, {});
  if (rows.size() == 0) return;
  std::vector<std::string> schemas, named;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto r = rows.row(i);
    const std::string schema(r.value(0).value_or(""));
    if (std::find(schemas.begin(), schemas.end(), schema) == schemas.end())
      schemas.push_back(schema);
    if (named.size() < kLeftOutNamed)
      named.push_back(std::string(r.value(1).value_or("")) + " " + pg_name(schema) + "." +
                      pg_name(r.value(2).value_or("")));
  }
  std::string what = core::join(named, ", ");
  if (rows.size() > named.size())
    what += " and " + std::to_string(rows.size() - named.size()) + " more";
  const std::string current = c.query_value("SELECT current_schema()").value_or("");
  throw Error("The connection's search path names " +
              std::string(schemas.size() == 1 ? "schema " : "schemas ") + quoted_list(schemas) +
              " beside its current schema " + pg_name(current) +
              ", and a dump is of the current schema alone: it would leave out " + what +
              ", which what it writes may need. Make the search path name only the schema to "
              "dump and dump again.");
}

}  // namespace quorsql::scripting
