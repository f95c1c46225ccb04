/*
 * Asks the PostgreSQL catalog, in a single statement, what else depends on a set of tables or
 * routines. The names travel as one array literal bound to $2, while $1 chooses which half of the
 * `targets` union can yield rows. `found` then follows pg_depend from those targets and works out
 * the table each dependent sits on, so the last step can drop what lies on a target itself. The
 * connection overload only opens a session and hands over to the session overload.
 */
#include "catalog/pg_dependents.hpp"

#include "catalog/sources.hpp"
#include "connections/session.hpp"

namespace quorsql::catalog {
namespace {

// A text[] literal: every element double-quoted, `\` and `"` escaped.
std::string pg_text_array(const std::vector<std::string>& names) {
  // The names a and x"y become {"a","x\"y"}. The quotes also keep commas, braces and the word NULL
  // inside a name from being read as array syntax.
  std::string out = "{";
  for (const auto& n : names) {
    // The opening brace counts as one character, so a size above 1 means an element is already
    // written. Even an empty name adds its two quotes, so the comma test holds for it too.
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : n) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The dependent's own table (a key, rule, default, trigger or policy sits
// on one; a relation is its own), so that what belongs to a dropped table
// is not counted; a view is named by itself rather than by its rule.
constexpr const char* kDependents = R"(
WITH targets AS (
  SELECT c.oid, 'pg_class'::regclass AS cls FROM pg_class c
  WHERE $1 = 'table'
    AND c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())
    AND c.relname = ANY($2::text[]) AND c.relkind IN ('r', 'p', 'f', 'v', 'm')
  UNION ALL
  SELECT p.oid, 'pg_proc'::regclass FROM pg_proc p
  WHERE $1 = 'routine'
    AND p.pronamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())
    AND p.proname = ANY($2::text[])
), found AS (
  SELECT d.classid, d.objid, d.objsubid,
    CASE d.classid
      WHEN 'pg_constraint'::regclass THEN (SELECT conrelid FROM pg_constraint WHERE oid = d.objid)
      WHEN 'pg_rewrite'::regclass THEN (SELECT ev_class FROM pg_rewrite WHERE oid = d.objid)
      WHEN 'pg_attrdef'::regclass THEN (SELECT adrelid FROM pg_attrdef WHERE oid = d.objid)
      WHEN 'pg_trigger'::regclass THEN (SELECT tgrelid FROM pg_trigger WHERE oid = d.objid)
      WHEN 'pg_policy'::regclass THEN (SELECT polrelid FROM pg_policy WHERE oid = d.objid)
      WHEN 'pg_class'::regclass THEN d.objid
    END AS owner
  FROM pg_depend d JOIN targets t ON t.cls = d.refclassid AND t.oid = d.refobjid
  WHERE d.deptype = 'n'
)
SELECT DISTINCT
  CASE WHEN f.classid = 'pg_rewrite'::regclass
         AND EXISTS (SELECT 1 FROM pg_class v WHERE v.oid = f.owner AND v.relkind IN ('v', 'm'))
       THEN pg_describe_object('pg_class'::regclass, f.owner, 0)
       ELSE pg_describe_object(f.classid, f.objid, f.objsubid) END AS what
FROM found f
WHERE f.owner IS NULL
   OR f.owner NOT IN (SELECT oid FROM targets WHERE cls = 'pg_class'::regclass)
ORDER BY 1)";

}  // namespace

std::vector<std::string> pg_dependents(connections::Session& session, PgDependedKind kind,
                                       const std::vector<std::string>& names) {
  std::vector<std::string> out;
  if (names.empty()) return out;
  // For routines `targets` holds no pg_class rows, so the final NOT IN excludes nothing and a
  // dependent is kept whatever table it sits on.
  const auto rows = session.rows(
      kDependents,
      {std::string(kind == PgDependedKind::table ? "table" : "routine"), pg_text_array(names)});
  for (const auto& r : rows.rows)
    if (!r.empty() && r[0]) out.push_back(*r[0]);
  return out;
}

std::vector<std::string> pg_dependents(const Connection& conn, const std::string& database,
                                       PgDependedKind kind, const std::vector<std::string>& names) {
  // Tested here as well as in the session overload, so that an empty list opens no session.
  if (names.empty()) return {};
  return pg_dependents(*open_session(conn, database), kind, names);
}

}  // namespace quorsql::catalog
