/*
 * Builds the opening statements of a PostgreSQL dump script for the connection's current schema
 * and that schema's default privileges, and refuses a dump when other schemas hold objects it
 * would miss. Each of the three entry points leases a pooled connection and lets the session's
 * search path decide the schema through current_schema(), so they share no state. When the path
 * resolves to no schema, the prologue and the refusal throw, while the default privileges come
 * back as "". The prologue's text has to run before statements with unqualified names, because it
 * creates the schema and sets search_path.
 */
#include "scripting/pg_schema.hpp"

#include <algorithm>
#include <vector>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_acl.hpp"

namespace quorsql::scripting {
namespace {

using engines::postgres::Connection;
using engines::postgres::Result;

// Yields one row, or none when current_schema() is NULL, since comparing a name with NULL matches
// nothing. The prologue relies on that empty result to detect a search path without an existing
// schema. The second column is NULL for a schema without a comment.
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
// What each schema other than the current one holds that a dump writes
// (an extension's objects come with it, a column's own sequence with its
// table), counted by kind: 0 tables, 1 views, 2 sequences, 3 routines,
// 4 types.
constexpr const char* kLeftOutSql =
    "SELECT n.nspname::text, o.k, count(*)::text FROM pg_namespace n CROSS JOIN LATERAL (SELECT "
    "CASE WHEN c.relkind IN ('v', 'm') THEN 1 WHEN c.relkind = 'S' THEN 2 WHEN c.relkind = 'c' "
    "THEN 4 ELSE 0 END AS k FROM pg_class c WHERE c.relnamespace = n.oid AND c.relkind IN ('r', "
    "'p', 'f', 'v', 'm', 'S', 'c') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = "
    "'pg_class'::regclass AND e.objid = c.oid AND (e.deptype = 'e' OR (c.relkind = 'S' AND "
    "e.deptype IN ('a', 'i')))) UNION ALL SELECT 3 FROM pg_proc r WHERE r.pronamespace = n.oid "
    "AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = 'pg_proc'::regclass AND e.objid "
    "= r.oid AND e.deptype = 'e') UNION ALL SELECT 4 FROM pg_type t WHERE t.typnamespace = n.oid "
    "AND t.typtype IN ('e', 'd', 'r') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid "
    "= 'pg_type'::regclass AND e.objid = t.oid AND e.deptype = 'e')) o WHERE n.nspname NOT IN "
    "('pg_catalog', 'information_schema', 'pg_toast') AND n.nspname NOT LIKE 'pg\\_temp\\_%' "
    "AND n.nspname NOT LIKE 'pg\\_toast\\_temp\\_%' AND n.nspname IS DISTINCT FROM "
    "current_schema() GROUP BY n.nspname, o.k ORDER BY n.nspname COLLATE \"C\", o.k";

// Whether the current schema holds anything a dump writes besides its
// extensions.
constexpr const char* kHoldsObjectsSql =
    "SELECT EXISTS (SELECT 1 FROM pg_class c WHERE c.relnamespace = n.oid AND c.relkind IN ('r', "
    "'p', 'f', 'v', 'm', 'S', 'c') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = "
    "c.oid AND e.deptype = 'e')) OR EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = n.oid "
    "AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = p.oid AND e.deptype = 'e')) OR "
    "EXISTS (SELECT 1 FROM pg_type t WHERE t.typnamespace = n.oid AND t.typtype IN ('e', 'd', "
    "'r') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = t.oid AND e.deptype = 'e')) "
    "FROM pg_namespace n WHERE n.nspname = current_schema()";

// (dependent schema, schema it uses) for every use the catalog records
// between objects of two schemas: keys, column types, views, defaults,
// triggers, routines' types.
constexpr const char* kSchemaUsesSql =
    "WITH e AS (SELECT CASE d.classid WHEN 'pg_class'::regclass THEN (SELECT relnamespace FROM "
    "pg_class WHERE oid = d.objid) WHEN 'pg_type'::regclass THEN (SELECT typnamespace FROM pg_type "
    "WHERE oid = d.objid) WHEN 'pg_proc'::regclass THEN (SELECT pronamespace FROM pg_proc WHERE "
    "oid = d.objid) WHEN 'pg_constraint'::regclass THEN (SELECT connamespace FROM pg_constraint "
    "WHERE oid = d.objid) WHEN 'pg_rewrite'::regclass THEN (SELECT c.relnamespace FROM pg_rewrite "
    "r JOIN pg_class c ON c.oid = r.ev_class WHERE r.oid = d.objid) WHEN 'pg_attrdef'::regclass "
    "THEN (SELECT c.relnamespace FROM pg_attrdef a JOIN pg_class c ON c.oid = a.adrelid WHERE "
    "a.oid = d.objid) WHEN 'pg_trigger'::regclass THEN (SELECT c.relnamespace FROM pg_trigger t "
    "JOIN pg_class c ON c.oid = t.tgrelid WHERE t.oid = d.objid) END AS dep, CASE d.refclassid "
    "WHEN 'pg_class'::regclass THEN (SELECT relnamespace FROM pg_class WHERE oid = d.refobjid) "
    "WHEN 'pg_type'::regclass THEN (SELECT typnamespace FROM pg_type WHERE oid = d.refobjid) WHEN "
    "'pg_proc'::regclass THEN (SELECT pronamespace FROM pg_proc WHERE oid = d.refobjid) END AS "
    "ref FROM pg_depend d WHERE d.deptype IN ('n', 'a')) SELECT DISTINCT a.nspname::text, "
    "b.nspname::text FROM e JOIN pg_namespace a ON a.oid = e.dep JOIN pg_namespace b ON b.oid = "
    "e.ref WHERE a.oid <> b.oid";

// Per default ACL of the current schema and grantee (and grant option):
// the role whose objects it is for, their kind, and the privileges.
constexpr const char* kDefaultPrivilegesSql =
    "SELECT r.rolname::text, d.defaclobjtype::text, a.grantee = 0, g.rolname::text, "
    "string_agg(a.privilege_type, ', ' ORDER BY a.n), a.is_grantable FROM pg_default_acl d JOIN "
    "pg_namespace s ON s.oid = d.defaclnamespace JOIN pg_roles r ON r.oid = d.defaclrole CROSS "
    "JOIN LATERAL aclexplode(d.defaclacl) WITH ORDINALITY AS a(grantor, grantee, privilege_type, "
    "is_grantable, n) LEFT JOIN pg_roles g ON g.oid = a.grantee WHERE s.nspname = "
    "current_schema() GROUP BY d.oid, 1, 2, 3, 4, 6 ORDER BY d.oid, min(a.n)";

// Maps pg_default_acl's object type letter to the keyword after ON. Relations ('r') take the
// fallback. Defaults for schemas themselves can't be tied to one schema, so the namespace join in
// kDefaultPrivilegesSql keeps them from arriving here as TABLES.
const char* default_privileges_objects(std::string_view kind) {
  if (kind == "S") return "SEQUENCES";
  if (kind == "f") return "FUNCTIONS";
  if (kind == "T") return "TYPES";
  return "TABLES";
}

// Catalog queries return names unquoted. Quote a name once, where it enters a statement or
// message; comparisons and bound parameters need the raw form.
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
  // The text starts with a space because it is appended straight after a finished sentence.
  if (others.empty()) return "";
  return std::string(others.size() == 1 ? " The database's tables and views are in schema "
                                        : " The database's tables and views are in schemas ") +
         quoted_list(others) + ".";
}

// What a dump offers in place of a schema the search path does not give.
constexpr std::string_view kNameTheSchema =
    "naming it as the dump's schema (the Schema field of the database's Backup tab)";

// Works without a current schema because kSchemasWithTablesSql compares with IS DISTINCT FROM: a
// NULL current_schema() then excludes nothing, where <> would exclude every row. `then` is
// appended as is, so it must bring its own leading space.
[[noreturn]] void no_schema_selected(Connection& c, std::string_view then = {}) {
  throw Error("No schema is selected: the search path names no schema that exists." +
              where_the_tables_are(
                  dump_text::pg_rows_first_strings(c.execute_params(kSchemasWithTablesSql, {}))) +
              std::string(then));
}

}  // namespace

// Emits the schema's CREATE, grants and comment, then the search path. One lease serves all the
// queries, so they see the same session's path. The order matters: GRANT and COMMENT need the
// schema to exist already.
std::string pg_schema_prologue_sql(const records::Connection& conn, const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  Connection& c = *lease;
  const Result current = c.execute_params(kCurrentSchemaSql, {});
  if (current.size() == 0) no_schema_selected(c);
  // The query matched on nspname, so the name is not NULL here.
  const std::string schema(current.row(0).value(0).value_or(""));
  const std::optional<std::string_view> comment = current.row(0).value(1);
  std::string out;
  // A fresh database has public already, with its owner's comment and
  // rights; the script changes them only where the source did.
  if (schema != "public") {
    out += "CREATE SCHEMA IF NOT EXISTS " + pg_name(schema) + ";\n";
    // The schema goes in twice: raw as the value compared with nspname, and quoted as the target
    // written after ON.
    out += pg_grants_sql(c, PgAclOf::schema, schema, "SCHEMA " + pg_name(schema));
  }
  // A new database already gives public the comment "standard public schema", so repeating it
  // would add nothing. A different text on public, or a comment on another schema, is written.
  if (comment && (schema != "public" || *comment != "standard public schema"))
    out += pg_comment_sql("SCHEMA " + pg_name(schema), std::string(*comment));
  // Holds at least the current schema, because the check above has passed. With a path of "$user",
  // public and no schema named after the user, the list is public alone.
  const std::vector<std::string> path =
      dump_text::pg_rows_first_strings(c.execute_params(kSearchPathSql, {}));
  // Names are quoted one by one, since a single quoted list would be read as one schema name. The
  // first entry is where the script's unqualified CREATE statements put their objects.
  out += "SET search_path = " + quoted_list(path) + ";\n\n";
  return out;
}

// Turns each row of kDefaultPrivilegesSql into one statement. Plain GRANTs are enough, because
// PostgreSQL adds per-schema defaults to the global ones and they can't take rights away. For
// example, role app, kind 'r', grantee reader and "INSERT, SELECT" give ALTER DEFAULT PRIVILEGES
// FOR ROLE app IN SCHEMA sales GRANT INSERT, SELECT ON TABLES TO reader.
std::string pg_default_privileges_sql(const records::Connection& conn,
                                      const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  Connection& c = *lease;
  const Result rows = c.execute_params(kDefaultPrivilegesSql, {});
  // Also the way out when there is no current schema, as the join then matches no row; past this
  // point current_schema() has a value.
  if (rows.size() == 0) return "";
  const std::string schema = pg_name(c.query_value("SELECT current_schema()").value_or(""));
  std::string out = "-- Default privileges\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto r = rows.row(i);
    const auto cell = [&](size_t k) { return std::string(r.value(k).value_or("")); };
    // Column 2 has to be tested before column 3 is used: PUBLIC is grantee 0, which has no
    // pg_roles row, so its name is NULL and would be quoted as an empty identifier.
    out += "ALTER DEFAULT PRIVILEGES FOR ROLE " + pg_name(cell(0)) + " IN SCHEMA " + schema +
           " GRANT " + cell(4) + " ON " + default_privileges_objects(cell(1)) + " TO " +
           (cell(2) == "t" ? std::string("PUBLIC") : pg_name(cell(3))) +
           (cell(5) == "t" ? " WITH GRANT OPTION" : "") + ";\n";
  }
  return out + "\n";
}

// Returns silently when no other schema holds objects a dump would write; otherwise throws a
// message listing what would be missed and the order in which to load separate dumps.
void pg_refuse_schemas_left_out(const records::Connection& conn, const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  Connection& c = *lease;
  const Result holds = c.execute_params(kHoldsObjectsSql, {});
  // The query gives one row per existing current schema, so no row means no schema is selected,
  // while an empty schema still gives a row with false.
  if (holds.size() == 0)
    no_schema_selected(c, " Back up each schema on its own, " + std::string(kNameTheSchema) + ".");
  const Result rows = c.execute_params(kLeftOutSql, {});
  if (rows.size() == 0) return;
  // Indexed by the kind numbers that kLeftOutSql's CASE and UNION branches produce, 0 to 4. A new
  // kind needs an entry here at the same position and a larger modulus below.
  static const char* const kKinds[][2] = {{"table", "tables"},
                                          {"view", "views"},
                                          {"sequence", "sequences"},
                                          {"routine", "routines"},
                                          {"type", "types"}};
  const std::string current = c.query_value("SELECT current_schema()").value_or("");
  // Every schema a dump of its own would write, the current one first.
  std::vector<std::string> parts;
  // An empty current schema is left out of the load order, since it needs no dump.
  if (holds.row(0).value(0).value_or("") == "t") parts.push_back(current);
  std::vector<std::string> held;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto r = rows.row(i);
    const std::string schema(r.value(0).value_or(""));
    const auto kind = core::parse_integer<int>(r.value(1).value_or("")).value_or(0);
    const std::string n(r.value(2).value_or("0"));
    const std::string what = n + " " + kKinds[kind % 5][n == "1" ? 0 : 1];
    // Relies on the rows being sorted by schema, so a changed name starts a new group. The current
    // schema may be the last part at first, but kLeftOutSql excludes it, so the first row always
    // opens an entry in `held` before the branch below extends one.
    if (parts.empty() || parts.back() != schema) {
      parts.push_back(schema);
      // The parenthesis stays open for further kinds. Rows (audit, 0, 2) and (audit, 3, 1) build
      // "schema audit (2 tables, 1 routine", which the loop after this one closes.
      held.push_back("schema " + pg_name(schema) + " (" + what);
    } else {
      held.back() += ", " + what;
    }
  }
  for (auto& h : held) h += ")";
  // Pairs run from the dependent schema to the one it uses: a foreign key from sales to a table in
  // public gives (sales, public). They can name schemas absent from `parts`, such as one holding
  // only an extension's objects.
  std::vector<dump_text::DependencyPair> uses;
  const Result used = c.execute_params(kSchemaUsesSql, {});
  for (size_t i = 0; i < used.size(); ++i)
    uses.emplace_back(used.row(i).value(0).value_or(""), used.row(i).value(1).value_or(""));
  throw Error(
      "The database holds objects outside schema " + pg_name(current) +
      ", the connection's own, which a dump of that schema leaves out: " + core::join(held, ", ") +
      ". Back up each schema on its own, " + std::string(kNameTheSchema) +
      ", and load the files into a fresh database in this order: " +
      quoted_list(dump_text::order_by_dependencies(parts, uses)) + ".");
}

}  // namespace quorsql::scripting
