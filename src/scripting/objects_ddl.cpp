/*
 * Writes the SQL that re-creates a database's objects other than its tables. dump_objects_ddl
 * picks the builder by engine; those for PostgreSQL and SQLite are here. pg_objects_ddl works on
 * one leased connection and appends in the order the objects need each other: types, free
 * sequences, functions, the types that call functions, aggregates, views. PgViews reads and orders
 * the views, and also serves the script that only drops them. Builders read query results by
 * column position, so a query and its reader must change together.
 */
#include "scripting/objects_ddl.hpp"

#include <map>

#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "dump_text/dependency_order.hpp"
#include "dump_text/dump_text.hpp"
#include "dump_text/rows.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_acl.hpp"
#include "scripting/pg_sequence.hpp"
#include "scripting/pg_types.hpp"

namespace quorsql::scripting {
namespace {

using records::DbType;

// Only kinds f and p are taken, because pg_get_functiondef raises an error on an aggregate;
// aggregates have their own query below. A dependency of type 'e' marks an extension's member,
// which comes with its extension.
constexpr const char* kPgFunctionsSql =
    "SELECT pg_get_functiondef(p.oid), p.oid::text, p.oid::regprocedure::text, p.prokind::text, "
    "obj_description(p.oid, 'pg_proc') FROM pg_proc p JOIN pg_namespace n ON n.oid = "
    "p.pronamespace WHERE n.nspname = current_schema() AND p.prokind IN ('f', 'p') AND NOT "
    "EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = p.oid AND e.deptype = 'e') ORDER BY "
    "p.prokind, p.proname, p.oid";
// The name has to stay the first column, since the ordering takes its list of names from there.
// The storage options are joined with commas, ready to stand inside WITH (...).
constexpr const char* kPgViewsSql =
    "SELECT c.relname::text, c.relkind::text, pg_get_viewdef(c.oid, true), "
    "array_to_string(c.reloptions, ', '), c.relispopulated, obj_description(c.oid, 'pg_class') "
    "FROM pg_class c JOIN pg_namespace n ON "
    "n.oid = "
    "c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('v', 'm') AND NOT "
    "EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = c.oid AND e.deptype = 'e') ORDER BY "
    "c.relname";
// Pairs within the current schema only, so that a view of another schema
// that happens to share a name never holds one of ours back.
constexpr const char* kPgViewPairsSql =
    "SELECT DISTINCT v.relname::text, d.relname::text FROM pg_depend dep JOIN pg_rewrite r ON "
    "r.oid = dep.objid JOIN pg_class v ON v.oid = r.ev_class JOIN pg_class d ON d.oid = "
    "dep.refobjid WHERE v.relkind IN ('v', 'm') AND d.relkind IN ('v', 'm') AND v.oid <> d.oid AND "
    "v.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) AND "
    "d.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())";
// The cast to regclass parses its input like an identifier in SQL, so the parameter must be the
// quoted name; unquoted, a name with capitals would be folded to lower case.
constexpr const char* kPgMatviewIndexesSql =
    "SELECT pg_get_indexdef(indexrelid), indexrelid::regclass::text, obj_description(indexrelid, "
    "'pg_class') FROM pg_index WHERE indrelid = $1::regclass ORDER BY indexrelid";
// Attribute numbers below 1 are system columns, and a dropped column keeps its row in the catalog,
// so both are filtered out.
constexpr const char* kPgColumnCommentsSql =
    "SELECT a.attname::text, col_description(a.attrelid, a.attnum) FROM pg_attribute a WHERE "
    "a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped AND "
    "col_description(a.attrelid, a.attnum) IS NOT NULL ORDER BY a.attnum";
constexpr const char* kPgRelationCommentSql = "SELECT obj_description($1::regclass, 'pg_class')";
// Sequences that no column owns (serial and identity sequences come with
// their tables) and that no extension brought.
constexpr const char* kPgFreeSequencesSql =
    "SELECT c.relname::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
    "c.relkind = 'S' AND n.nspname = current_schema() AND NOT EXISTS (SELECT 1 FROM pg_depend d "
    "WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid AND d.deptype IN ('a', 'i', "
    "'e')) ORDER BY c.relname";

// The enum and domain types of the current schema (extension members
// left out), and every type the schema's tables use in their columns,
// defaults and checks, through domains and arrays: those come with the
// table scripts.
constexpr const char* kPgSchemaTypesSql =
    "SELECT t.oid::text FROM pg_type t WHERE t.typnamespace = (SELECT oid FROM pg_namespace WHERE "
    "nspname = current_schema()) AND (t.typtype IN ('e', 'd', 'r') OR (t.typtype = 'c' AND (SELECT "
    "relkind FROM pg_class WHERE oid = t.typrelid) = 'c')) AND NOT EXISTS (SELECT 1 FROM pg_depend "
    "e WHERE e.objid = t.oid AND e.deptype = 'e') ORDER BY t.oid";
// Starts from the types of table columns and those that defaults and constraints depend on, then
// steps from a domain to its base type and from an array to its element. A column of type d[],
// with d a domain over the enum e, gives d[], d and e. UNION drops types already found, which ends
// the recursion, and the last filter removes the 0 that stands for no type.
constexpr const char* kPgTableTypesSql =
    "WITH RECURSIVE used(oid) AS (SELECT a.atttypid FROM pg_attribute a JOIN pg_class c ON c.oid = "
    "a.attrelid WHERE c.relkind IN ('r', 'p') AND c.relnamespace = (SELECT oid FROM pg_namespace "
    "WHERE nspname = current_schema()) AND a.attnum > 0 AND NOT a.attisdropped UNION SELECT "
    "d.refobjid FROM pg_depend d JOIN pg_class c ON c.oid IN (SELECT adrelid FROM pg_attrdef WHERE "
    "oid = d.objid UNION SELECT conrelid FROM pg_constraint WHERE oid = d.objid) WHERE d.classid "
    "IN ('pg_attrdef'::regclass, 'pg_constraint'::regclass) AND d.refclassid = 'pg_type'::regclass "
    "AND c.relkind IN ('r', 'p') AND c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname "
    "= current_schema()) UNION SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.typelem "
    "END FROM used u JOIN pg_type t ON t.oid = u.oid WHERE (t.typtype = 'd' OR t.typcategory = "
    "'A') AND t.typelem IS NOT NULL) SELECT oid::text FROM used WHERE oid <> 0";

// User aggregates: built-ins live in pg_catalog, an extension's come with it.
constexpr const char* kPgAggregatesSql =
    "SELECT p.proname::text, pg_get_function_arguments(p.oid), a.aggkind::text, "
    "a.aggtransfn::regproc::text, format_type(a.aggtranstype, NULL), a.aggtransspace::text, "
    "NULLIF(a.aggfinalfn::oid, 0)::regproc::text, a.aggfinalextra, a.aggfinalmodify::text, "
    "NULLIF(a.aggcombinefn::oid, 0)::regproc::text, NULLIF(a.aggserialfn::oid, 0)::regproc::text, "
    "NULLIF(a.aggdeserialfn::oid, 0)::regproc::text, a.agginitval, NULLIF(a.aggmtransfn::oid, "
    "0)::regproc::text, NULLIF(a.aggminvtransfn::oid, 0)::regproc::text, CASE WHEN a.aggmtranstype "
    "<> 0 THEN format_type(a.aggmtranstype, NULL) END, a.aggmtransspace::text, "
    "NULLIF(a.aggmfinalfn::oid, 0)::regproc::text, a.aggmfinalextra, a.aggmfinalmodify::text, "
    "a.aggminitval, (SELECT o.oprname::text FROM pg_operator o WHERE o.oid = a.aggsortop), "
    "p.proparallel::text, p.oid::text, p.oid::regprocedure::text, obj_description(p.oid, "
    "'pg_proc') FROM pg_aggregate a JOIN pg_proc p ON p.oid = a.aggfnoid WHERE "
    "p.pronamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) AND NOT "
    "EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = 'pg_proc'::regclass AND e.objid = p.oid "
    "AND e.deptype = 'e') ORDER BY p.proname, p.oid";
// Extensions a user installed (plpgsql and the like live in pg_catalog).
constexpr const char* kPgExtensionsSql =
    "SELECT e.extname::text, n.nspname::text, n.nspname = current_schema() FROM pg_extension e "
    "JOIN pg_namespace n ON n.oid = e.extnamespace WHERE n.nspname NOT IN ('pg_catalog', "
    "'information_schema') ORDER BY e.extname";

// Trimmed, every trailing ";" removed, trimmed again.
std::string view_body(std::string_view s) {
  // pg_get_viewdef ends its text with ";", which must go because callers put WITH DATA or their
  // own ";" after the body. " SELECT 1 ;; " comes out as "SELECT 1".
  std::string b(core::trim_ascii(s));
  while (!b.empty() && b.back() == ';') b.pop_back();
  return std::string(core::trim_unicode_space_end(b));
}

// NULL and a missing column both read as ""; opt_cell is for the places where NULL must stay apart
// from an empty text.
std::string cell(const engines::postgres::Row& row, size_t i) {
  return i < row.size() ? std::string(row.value(i).value_or("")) : std::string();
}
std::optional<std::string> opt_cell(const engines::postgres::Row& row, size_t i) {
  if (i >= row.size() || !row.value(i)) return std::nullopt;
  return std::string(*row.value(i));
}

// The comments of a view's columns and every grant on it.
std::string pg_view_extras_sql(engines::postgres::Connection& c, const std::string& qn) {
  // qn is the quoted name. It serves both as the parameter cast to regclass and as text within the
  // statements, so it must not be quoted again.
  std::string out;
  const engines::postgres::Result cm = c.execute_params(kPgColumnCommentsSql, {qn});
  for (size_t i = 0; i < cm.size(); ++i)
    out += pg_comment_sql(
        "COLUMN " + qn + "." + engines::quote_ident(DbType::postgres, cell(cm.row(i), 0)),
        opt_cell(cm.row(i), 1));
  return out + pg_grants_sql(c, PgAclOf::relation, qn, "TABLE " + qn) +
         pg_column_grants_sql(c, qn, qn);
}

// PostgreSQL stores r, s or w here; r takes the last return.
const char* modify_word(std::string_view code) {
  if (code == "s") return "SHAREABLE";
  if (code == "w") return "READ_WRITE";
  return "READ_ONLY";
}

// CREATE OR REPLACE AGGREGATE from one row of kPgAggregatesSql; the
// function names are regproc texts, qualified only outside the search path.
std::string pg_aggregate_sql(const engines::postgres::Row& r) {
  // A view into the row's value, or nullopt for NULL, so that an option the aggregate lacks can be
  // left out altogether.
  const auto opt = [&](size_t i) -> std::optional<std::string_view> {
    return i < r.size() ? r.value(i) : std::nullopt;
  };
  const auto literal = [](std::string_view s) {
    return engines::quote_literals({std::string(s)})[0];
  };
  // The state function and the state type are the two parts that CREATE AGGREGATE requires, so
  // they are written without a test. The rest is added only where the catalog has a value that
  // differs from the default.
  std::vector<std::string> parts{"SFUNC = " + cell(r, 3), "STYPE = " + cell(r, 4)};
  auto add = [&](const char* key, size_t i) {
    if (const auto v = opt(i)) parts.push_back(std::string(key) + " = " + std::string(*v));
  };
  // A size of 0 means that the server uses its own estimate, which leaving the option out also
  // gives.
  if (cell(r, 5) != "0") parts.push_back("SSPACE = " + cell(r, 5));
  // The EXTRA and MODIFY options describe the final function, so they are written only when there
  // is one.
  if (opt(6)) {
    add("FINALFUNC", 6);
    if (cell(r, 7) == "t") parts.push_back("FINALFUNC_EXTRA");
    parts.push_back(std::string("FINALFUNC_MODIFY = ") + modify_word(cell(r, 8)));
  }
  add("COMBINEFUNC", 9);
  add("SERIALFUNC", 10);
  add("DESERIALFUNC", 11);
  // NULL means that the state starts as NULL, while an empty text is a real initial value; testing
  // the optional keeps the two apart.
  if (const auto v = opt(12)) parts.push_back("INITCOND = " + literal(*v));
  // The moving-aggregate options stand or fall together: the server refuses the others without
  // MSTYPE. An aggregate with no moving transition function therefore skips the whole group.
  if (opt(13)) {
    add("MSFUNC", 13);
    add("MINVFUNC", 14);
    add("MSTYPE", 15);
    if (cell(r, 16) != "0") parts.push_back("MSSPACE = " + cell(r, 16));
    if (opt(17)) {
      add("MFINALFUNC", 17);
      if (cell(r, 18) == "t") parts.push_back("MFINALFUNC_EXTRA");
      parts.push_back(std::string("MFINALFUNC_MODIFY = ") + modify_word(cell(r, 19)));
    }
    if (const auto v = opt(20)) parts.push_back("MINITCOND = " + literal(*v));
  }
  add("SORTOP", 21);
  // The remaining code, u for unsafe, is the server's default and is not written.
  const std::string parallel = cell(r, 22);
  if (parallel == "s") parts.push_back("PARALLEL = SAFE");
  if (parallel == "r") parts.push_back("PARALLEL = RESTRICTED");
  // An ordered-set aggregate needs no keyword of its own: the ORDER BY in its argument text
  // already tells it. A hypothetical-set one looks the same there, so it has to be marked.
  if (cell(r, 2) == "h") parts.push_back("HYPOTHETICAL");
  return "CREATE OR REPLACE AGGREGATE " + engines::quote_ident(DbType::postgres, cell(r, 0)) +
         " (" + cell(r, 1) + ") (\n  " + core::join(parts, ",\n  ") + "\n);\n";
}

}  // namespace

// Every statement has IF NOT EXISTS, so the script also runs where a schema or an extension is
// already present.
std::string pg_extensions_sql(const records::Connection& conn, const std::string& database) {
  auto pool = connections::get_pg_pool(conn, database);
  auto lease = pool->acquire();
  const engines::postgres::Result rows = lease->execute_params(kPgExtensionsSql, {});
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto r = rows.row(i);
    const std::string schema = engines::quote_ident(conn.db_type, cell(r, 1));
    // One in the current schema goes to the loading database's own, which
    // the script has made; a schema of its own is made here, as a fresh
    // database has only public.
    if (cell(r, 2) != "t" && cell(r, 1) != "public")
      out += "CREATE SCHEMA IF NOT EXISTS " + schema + ";\n";
    // An extension in a schema ext gives CREATE SCHEMA for ext and then CREATE EXTENSION with WITH
    // SCHEMA ext. One in public, when that is not the current schema, gets the WITH SCHEMA part
    // alone.
    out += "CREATE EXTENSION IF NOT EXISTS " + engines::quote_ident(conn.db_type, cell(r, 0)) +
           (cell(r, 2) == "t" ? "" : " WITH SCHEMA " + schema) + ";\n";
  }
  return out.empty() ? "" : "-- Extensions\n" + out + "\n";
}

// The heading is written only over a body that holds something, so a database without such objects
// adds nothing to the dump. The SQLite builder takes no database name, only the connection.
std::string dump_objects_ddl(const records::Connection& conn, const std::string& database) {
  std::string body;
  switch (conn.db_type) {
    case DbType::postgres:
      body = pg_objects_ddl(conn, database);
      break;
    case DbType::sqlite:
      body = sqlite_objects_ddl(conn);
      break;
    case DbType::mssql:
      body = mssql_objects_ddl(conn, database);
      break;
    case DbType::mysql:
    case DbType::mariadb:
      body = mysql_objects_ddl(conn, database);
      break;
  }
  return body.empty() ? "" : "-- Routines and views\n" + body;
}

namespace {

// The views and materialized views of the current schema, in the order
// they can be created: what a view reads from before the view.
struct PgViews {
  // Each pair is a view and one it reads from. The pairs query goes through pg_rewrite because
  // PostgreSQL records what a view reads against the view's rewrite rule, not against the view
  // itself.
  explicit PgViews(engines::postgres::Connection& c) : rows(c.execute_params(kPgViewsSql, {})) {
    std::vector<dump_text::DependencyPair> pairs;
    const engines::postgres::Result deps = c.execute_params(kPgViewPairsSql, {});
    for (size_t i = 0; i < deps.size(); ++i)
      pairs.emplace_back(cell(deps.row(i), 0), cell(deps.row(i), 1));
    order = dump_text::order_by_dependencies(dump_text::pg_rows_first_strings(rows), pairs);
  }
  // The name must be one of those in `order`, which come from these same rows; the search has no
  // other end.
  engines::postgres::Row row_of(const std::string& name) const {
    size_t at = 0;
    while (cell(rows.row(at), 0) != name) ++at;
    return rows.row(at);
  }
  // Dependents are dropped before what they read from, so no DROP needs
  // CASCADE (which would also take views the script does not rebuild).
  std::string drops() const {
    // The creation order walked backwards: if b reads from a, the order is a, b and the drops are
    // b, a. The kind has to match, as DROP VIEW fails on a materialized view even with IF EXISTS.
    std::string out;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      out += std::string(cell(row_of(*it), 1) == "m" ? "DROP MATERIALIZED VIEW IF EXISTS "
                                                     : "DROP VIEW IF EXISTS ") +
             engines::quote_ident(records::DbType::postgres, *it) + ";\n";
    return out;
  }

  // The rows stay in name order as the query gave them; only `order` holds the creation order.
  engines::postgres::Result rows;
  std::vector<std::string> order;
};

}  // namespace

// The same drops that pg_objects_ddl writes ahead of its views, as a text of their own.
std::string pg_drop_views_sql(const records::Connection& conn, const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  return PgViews(*lease).drops();
}

namespace {
// Routines that depend on a table of the current schema or its row type;
// aggregates first, since they stand on their functions.
constexpr const char* kPgTableRoutinesSql =
    "SELECT 'DROP ' || CASE p.prokind WHEN 'a' THEN 'AGGREGATE' WHEN 'p' THEN 'PROCEDURE' ELSE "
    "'FUNCTION' END || ' IF EXISTS ' || p.oid::regprocedure::text || ';' FROM pg_proc p WHERE "
    "p.pronamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) AND NOT "
    "EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = p.oid AND e.deptype = 'e') AND EXISTS "
    "(SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND "
    "((d.refclassid = 'pg_class'::regclass AND d.refobjid IN (SELECT oid FROM pg_class WHERE "
    "relkind IN ('r', 'p') AND relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = "
    "current_schema()))) OR (d.refclassid = 'pg_type'::regclass AND d.refobjid IN (SELECT t.oid "
    "FROM pg_type t JOIN pg_class c ON c.oid = t.typrelid WHERE c.relkind IN ('r', 'p') AND "
    "c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) UNION SELECT "
    "a.oid FROM pg_type a JOIN pg_type t ON t.oid = a.typelem JOIN pg_class c ON c.oid = "
    "t.typrelid WHERE c.relkind IN ('r', 'p') AND c.relnamespace = (SELECT oid FROM pg_namespace "
    "WHERE nspname = current_schema()))))) ORDER BY p.prokind <> 'a', p.oid DESC";
}  // namespace

// The server composes each DROP statement whole, with the argument types in the signature, so
// overloads are told apart. In the sort, false comes before true, which puts aggregates first;
// within each group the highest oid leads, so routines made later usually go before the older ones
// they may stand on.
std::string pg_drop_table_routines_sql(const records::Connection& conn,
                                       const std::string& database) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  std::string out;
  for (const std::string& drop :
       dump_text::pg_rows_first_strings(lease->execute_params(kPgTableRoutinesSql, {})))
    out += drop + "\n";
  return out;
}

// All catalog reads share one lease, so current_schema() and the names printed by regclass and
// regprocedure follow the search path of a single session.
std::string pg_objects_ddl(const records::Connection& conn, const std::string& database) {
  auto pool = connections::get_pg_pool(conn, database);
  auto lease = pool->acquire();
  engines::postgres::Connection& c = *lease;
  const auto q = [&](std::string_view name) { return engines::quote_ident(conn.db_type, name); };
  std::string out;
  // Types no table uses: before the functions that may take them, except
  // the domains whose checks call those functions.
  PgTypeScript types(c, conn.db_type);
  // The types used by tables are named as skipped before any type is added.
  for (const std::string& oid :
       dump_text::pg_rows_first_strings(c.execute_params(kPgTableTypesSql, {})))
    types.skip(oid);
  for (const std::string& oid :
       dump_text::pg_rows_first_strings(c.execute_params(kPgSchemaTypesSql, {})))
    types.add(oid);
  out += types.plain();
  {
    const engines::postgres::Result seqs = c.execute_params(kPgFreeSequencesSql, {});
    for (const std::string& name : dump_text::pg_rows_first_strings(seqs)) {
      const PgSequence s = read_pg_sequence(c, q(name));
      // The sequence name is quoted twice for setval: as an identifier, then as a string literal.
      // A sequence named My Seq is passed as '"My Seq"', since setval parses its text as an
      // identifier.
      out += "CREATE SEQUENCE IF NOT EXISTS " + q(name) + s.type + s.options + ";\n" +
             pg_setval_sql(engines::quote_literals({q(name)})[0], s);
      const engines::postgres::Result cm = c.execute_params(kPgRelationCommentSql, {q(name)});
      if (cm.size() > 0) out += pg_comment_sql("SEQUENCE " + q(name), opt_cell(cm.row(0), 0));
      out += pg_grants_sql(c, PgAclOf::relation, q(name), "SEQUENCE " + q(name));
    }
  }
  // Remembers that body checks were turned off, so the closing statement appears only in a script
  // that has the opening one.
  bool functions = false;
  {
    const engines::postgres::Result fns = c.execute_params(kPgFunctionsSql, {});
    if (fns.size() > 0) {
      functions = true;
      // Without this, the server would check SQL function bodies at creation and refuse one that
      // names a view, or another function, that the script makes further down.
      out += "SET check_function_bodies = false;\n";
      for (size_t i = 0; i < fns.size(); ++i) {
        const auto r = fns.row(i);
        const std::string signature = cell(r, 2);
        // pg_get_functiondef gives no closing ";" and may end in a line break, so the end is
        // trimmed before one is added. Comments use the full signature, which picks out one
        // overload, and ROUTINE in a grant covers functions and procedures alike.
        out += std::string(core::trim_unicode_space_end(cell(r, 0))) + ";\n" +
               pg_comment_sql((cell(r, 3) == "p" ? "PROCEDURE " : "FUNCTION ") + signature,
                              opt_cell(r, 4)) +
               pg_grants_sql(c, PgAclOf::routine, cell(r, 1), "ROUTINE " + signature);
      }
    }
  }
  // By now the functions exist that the checks of these domains call.
  out += types.calling();
  {
    // After the functions they call, before the views that call them.
    const engines::postgres::Result aggs = c.execute_params(kPgAggregatesSql, {});
    for (size_t i = 0; i < aggs.size(); ++i) {
      const auto r = aggs.row(i);
      out += pg_aggregate_sql(r) + pg_comment_sql("AGGREGATE " + cell(r, 24), opt_cell(r, 25)) +
             pg_grants_sql(c, PgAclOf::routine, cell(r, 23), "ROUTINE " + cell(r, 24));
    }
  }
  const PgViews views(c);
  // All drops come before the first CREATE. Dropping each view just ahead of its own CREATE would
  // fail as soon as another view, not yet dropped, still read from it.
  out += views.drops();
  for (const std::string& name : views.order) {
    const auto row = views.row_of(name);
    const std::string qn = q(name), body = view_body(cell(row, 2));
    if (cell(row, 1) == "m") {
      // A view never refreshed stays unpopulated, as the source has it.
      out += "CREATE MATERIALIZED VIEW " + qn + " AS\n" + body +
             (cell(row, 4) == "t" ? "\nWITH DATA;\n" : "\nWITH NO DATA;\n");
      // A materialized view's indexes are not part of its definition. They follow its CREATE as
      // statements of their own, each with its comment.
      const engines::postgres::Result idx = c.execute_params(kPgMatviewIndexesSql, {qn});
      for (size_t i = 0; i < idx.size(); ++i)
        out += cell(idx.row(i), 0) + ";\n" +
               pg_comment_sql("INDEX " + cell(idx.row(i), 1), opt_cell(idx.row(i), 2));
      out += pg_comment_sql("MATERIALIZED VIEW " + qn, opt_cell(row, 5));
    } else {
      // NULL options read as "" and give no WITH clause; security_barrier=true gives WITH
      // (security_barrier=true) between the name and AS.
      const std::string options = cell(row, 3);
      out += "CREATE VIEW " + qn + (options.empty() ? "" : " WITH (" + options + ")") + " AS\n" +
             body + ";\n" + pg_comment_sql("VIEW " + qn, opt_cell(row, 5));
    }
    // Column comments and grants are written for both kinds of view, and only here, once the view
    // they name has been created.
    out += pg_view_extras_sql(c, qn);
  }
  if (functions) out += "SET check_function_bodies = true;\n";
  return out;
}

// Uses the CREATE VIEW text that SQLite itself stores, unchanged. All views are read before any is
// written, because their order depends on the whole set.
std::string sqlite_objects_ddl(const records::Connection& conn) {
  connections::ScopedSqliteLease lease(conn);
  auto stmt = lease->prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'view' AND sql IS NOT NULL ORDER BY name");
  std::vector<std::string> names;
  std::map<std::string, std::string> texts;
  while (stmt.step()) {
    // Copied at once, since SQLite's column text is valid only until the next step.
    std::string name(stmt.text(0));
    // This has to come before the push_back, which moves the name away.
    texts.emplace(name, std::string(stmt.text(1)));
    names.push_back(std::move(name));
  }
  std::vector<dump_text::DependencyPair> pairs;
  // SQLite's catalog has no list of what a view reads, so each view's text is searched for the
  // names of the others, and a hit makes a pair.
  for (const std::string& view : names)
    for (const std::string& other : names)
      if (other != view && dump_text::references_name(texts[view], other))
        pairs.emplace_back(view, other);
  std::string out;
  // Each DROP can stand right before its CREATE here, as SQLite lets a view be dropped while
  // others still read from it.
  for (const std::string& name : dump_text::order_by_dependencies(names, pairs))
    out += "DROP VIEW IF EXISTS " + engines::quote_ident(conn.db_type, name) + ";\n" + texts[name] +
           ";\n";
  return out;
}

}  // namespace quorsql::scripting
