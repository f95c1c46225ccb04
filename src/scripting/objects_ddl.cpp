#include "scripting/objects_ddl.hpp"

#include <map>

#include "dump_text/dependency_order.hpp"
#include "dump_text/dump_text.hpp"
#include "dump_text/rows.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_sequence.hpp"
#include "scripting/pg_types.hpp"

namespace quorsql::scripting {
namespace {

using records::DbType;

constexpr const char* kPgFunctionsSql =
    "SELECT pg_get_functiondef(p.oid) FROM pg_proc p JOIN pg_namespace n ON n.oid = "
    "p.pronamespace WHERE n.nspname = current_schema() AND p.prokind IN ('f', 'p') AND NOT "
    "EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = p.oid AND e.deptype = 'e') ORDER BY "
    "p.prokind, p.proname, p.oid";
constexpr const char* kPgViewsSql =
    "SELECT c.relname::text, c.relkind::text, pg_get_viewdef(c.oid, true), "
    "array_to_string(c.reloptions, ', '), c.relispopulated FROM pg_class c JOIN pg_namespace n ON "
    "n.oid = "
    "c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('v', 'm') AND NOT "
    "EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = c.oid AND e.deptype = 'e') ORDER BY "
    "c.relname";
// Pairs within the current schema only, so that a view of another schema
// that happens to share a name never holds one of ours back.
constexpr const char* kPgViewPairsSql =
    "SELECT DISTINCT v.relname::text, d.relname::text FROM pg_depend dep JOIN pg_rewrite r ON "
    "r.oid = dep.objid JOIN pg_class v ON v.oid = r.ev_class JOIN pg_class d ON d.oid = "
    "dep.refobjid WHERE v.relkind IN ('v', 'm') AND d.relkind IN ('v', 'm') AND v.oid <> d.oid "
    "AND v.relnamespace = current_schema()::regnamespace AND d.relnamespace = "
    "current_schema()::regnamespace";
constexpr const char* kPgMatviewIndexesSql =
    "SELECT pg_get_indexdef(indexrelid) FROM pg_index WHERE indrelid = $1::regclass ORDER BY "
    "indexrelid";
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
    "SELECT t.oid::text FROM pg_type t WHERE t.typnamespace = current_schema()::regnamespace AND "
    "t.typtype IN ('e', 'd') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = t.oid AND "
    "e.deptype = 'e') ORDER BY t.oid";
constexpr const char* kPgTableTypesSql =
    "WITH RECURSIVE used(oid) AS (SELECT a.atttypid FROM pg_attribute a JOIN pg_class c ON c.oid "
    "= a.attrelid WHERE c.relkind IN ('r', 'p') AND c.relnamespace = "
    "current_schema()::regnamespace AND a.attnum > 0 AND NOT a.attisdropped UNION SELECT "
    "d.refobjid FROM pg_depend d JOIN pg_class c ON c.oid IN (SELECT adrelid FROM pg_attrdef "
    "WHERE oid = d.objid UNION SELECT conrelid FROM pg_constraint WHERE oid = d.objid) WHERE "
    "d.classid IN ('pg_attrdef'::regclass, 'pg_constraint'::regclass) AND d.refclassid = "
    "'pg_type'::regclass AND c.relkind IN ('r', 'p') AND c.relnamespace = "
    "current_schema()::regnamespace UNION SELECT "
    "CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.typelem END FROM used u JOIN pg_type t "
    "ON t.oid = u.oid WHERE (t.typtype = 'd' OR t.typcategory = 'A') AND t.typelem IS NOT NULL) "
    "SELECT oid::text FROM used WHERE oid <> 0";

// Trimmed, every trailing ";" removed, trimmed again.
std::string view_body(std::string_view s) {
  std::string b(core::trim_ascii(s));
  while (!b.empty() && b.back() == ';') b.pop_back();
  return std::string(core::trim_unicode_space_end(b));
}

std::string cell(const engines::postgres::Row& row, size_t i) {
  return i < row.size() ? std::string(row.value(i).value_or("")) : std::string();
}

}  // namespace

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

std::string pg_objects_ddl(const records::Connection& conn, const std::string& database) {
  auto pool = connections::get_pg_pool(conn, database);
  auto lease = pool->acquire();
  engines::postgres::Connection& c = *lease;
  const auto q = [&](std::string_view name) { return engines::quote_ident(conn.db_type, name); };
  std::string out;
  // Types no table uses: before the functions that may take them, except
  // the domains whose checks call those functions.
  PgTypeScript types(c, conn.db_type);
  for (const std::string& oid :
       dump_text::pg_rows_first_strings(c.execute_params(kPgTableTypesSql, {})))
    types.skip(oid);
  for (const std::string& oid :
       dump_text::pg_rows_first_strings(c.execute_params(kPgSchemaTypesSql, {})))
    types.add(oid);
  out += types.enums() + types.plain_domains();
  {
    const engines::postgres::Result seqs = c.execute_params(kPgFreeSequencesSql, {});
    for (const std::string& name : dump_text::pg_rows_first_strings(seqs)) {
      const PgSequence s = read_pg_sequence(c, q(name));
      out += "CREATE SEQUENCE IF NOT EXISTS " + q(name) + s.type + s.options + ";\n" +
             pg_setval_sql(engines::quote_literals({q(name)})[0], s);
    }
  }
  bool functions = false;
  {
    const engines::postgres::Result fns = c.execute_params(kPgFunctionsSql, {});
    if (fns.size() > 0) {
      functions = true;
      out += "SET check_function_bodies = false;\n";
      for (size_t i = 0; i < fns.size(); ++i)
        out += std::string(core::trim_unicode_space_end(cell(fns.row(i), 0))) + ";\n";
    }
  }
  out += types.calling_domains();
  const engines::postgres::Result views = c.execute_params(kPgViewsSql, {});
  std::vector<dump_text::DependencyPair> pairs;
  {
    const engines::postgres::Result deps = c.execute_params(kPgViewPairsSql, {});
    for (size_t i = 0; i < deps.size(); ++i)
      pairs.emplace_back(cell(deps.row(i), 0), cell(deps.row(i), 1));
  }
  const std::vector<std::string> names = dump_text::pg_rows_first_strings(views);
  // Dependents are dropped before what they read from and created after
  // it, so no DROP needs CASCADE (which would also take views the script
  // does not rebuild).
  const std::vector<std::string> order = dump_text::order_by_dependencies(names, pairs);
  auto row_of = [&](const std::string& name) {
    size_t at = 0;
    while (cell(views.row(at), 0) != name) ++at;
    return views.row(at);
  };
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    out += std::string(cell(row_of(*it), 1) == "m" ? "DROP MATERIALIZED VIEW IF EXISTS "
                                                   : "DROP VIEW IF EXISTS ") +
           q(*it) + ";\n";
  for (const std::string& name : order) {
    const auto row = row_of(name);
    const std::string qn = q(name), body = view_body(cell(row, 2));
    if (cell(row, 1) == "m") {
      // A view never refreshed stays unpopulated, as the source has it.
      out += "CREATE MATERIALIZED VIEW " + qn + " AS\n" + body +
             (cell(row, 4) == "t" ? "\nWITH DATA;\n" : "\nWITH NO DATA;\n");
      const engines::postgres::Result idx = c.execute_params(kPgMatviewIndexesSql, {qn});
      for (size_t i = 0; i < idx.size(); ++i) out += cell(idx.row(i), 0) + ";\n";
    } else {
      const std::string options = cell(row, 3);
      out += "CREATE VIEW " + qn + (options.empty() ? "" : " WITH (" + options + ")") + " AS\n" +
             body + ";\n";
    }
  }
  if (functions) out += "SET check_function_bodies = true;\n";
  return out;
}

std::string sqlite_objects_ddl(const records::Connection& conn) {
  connections::ScopedSqliteLease lease(conn);
  auto stmt = lease->prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'view' AND sql IS NOT NULL ORDER BY name");
  std::vector<std::string> names;
  std::map<std::string, std::string> texts;
  while (stmt.step()) {
    std::string name(stmt.text(0));
    texts.emplace(name, std::string(stmt.text(1)));
    names.push_back(std::move(name));
  }
  std::vector<dump_text::DependencyPair> pairs;
  for (const std::string& view : names)
    for (const std::string& other : names)
      if (other != view && dump_text::references_name(texts[view], other))
        pairs.emplace_back(view, other);
  std::string out;
  for (const std::string& name : dump_text::order_by_dependencies(names, pairs))
    out += "DROP VIEW IF EXISTS " + engines::quote_ident(conn.db_type, name) + ";\n" + texts[name] +
           ";\n";
  return out;
}

}  // namespace quorsql::scripting
