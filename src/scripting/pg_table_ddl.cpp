// The PostgreSQL table script, from the system catalogs. Every catalog
// query runs on one pooled connection and finds the table by its name
// qualified with that session's current schema, so the script reads one
// table even where the search path holds several of that name.
//
// Beyond the table itself the script carries what its creation needs
// first: the user types of its columns (a domain's base type and
// an array's element type included), the functions its defaults, checks,
// generated columns and domains call, and the sequences its defaults call,
// with their attributes. Sequence positions are kept as the server has them.
// Column collations, the comments of the table and what belongs to it
// (columns, keys and checks, indexes, sequences, triggers, policies), the
// grants on it and its sequences, and its row-level security travel with
// it.
#include <algorithm>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_acl.hpp"
#include "scripting/pg_catalog_rows.hpp"
#include "scripting/pg_sequence.hpp"
#include "scripting/pg_types.hpp"
#include "scripting/table_ddl.hpp"

namespace quorsql::scripting {
namespace {

using engines::postgres::Connection;
using engines::postgres::Result;
using engines::postgres::Row;
using engines::postgres::TextParams;

constexpr const char* kColumnsSql =
    "SELECT a.attname::text, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
    "pg_get_expr(d.adbin, d.adrelid), a.attidentity::text, a.attgenerated::text, "
    "ty.typtype::text, ty.typname::text, tn.nspname::text, "
    "pg_get_serial_sequence($2, a.attname::text), col_description(a.attrelid, a.attnum), "
    "a.atttypid::text, a.attislocal, (SELECT quote_ident(cn.nspname) || '.' || "
    "quote_ident(co.collname) FROM pg_collation co JOIN pg_namespace cn ON cn.oid = "
    "co.collnamespace WHERE co.oid = a.attcollation AND a.attcollation <> ty.typcollation) "
    "FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = "
    "a.attrelid AND d.adnum = a.attnum JOIN pg_type ty ON ty.oid = a.atttypid JOIN pg_namespace tn "
    "ON tn.oid = "
    "ty.typnamespace WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY a.attnum";
// Functions that the table's defaults and generated columns, its checks
// and its columns' domains call; extension members and built-ins excluded.
constexpr const char* kUsedFunctionsSql =
    "SELECT DISTINCT p.oid, pg_get_functiondef(p.oid) FROM pg_depend d JOIN pg_proc p ON p.oid = "
    "d.refobjid WHERE d.refclassid = 'pg_proc'::regclass AND p.prokind IN ('f', 'p') AND "
    "p.pronamespace NOT IN ('pg_catalog'::regnamespace, 'information_schema'::regnamespace) AND "
    "NOT EXISTS (SELECT 1 FROM pg_depend e "
    "WHERE e.objid = p.oid AND e.deptype = 'e') AND ((d.classid = 'pg_attrdef'::regclass AND "
    "d.objid IN (SELECT oid FROM pg_attrdef WHERE adrelid = $1::regclass)) OR (d.classid = "
    "'pg_constraint'::regclass AND d.objid IN (SELECT oid FROM pg_constraint WHERE conrelid = "
    "$1::regclass OR contypid IN (SELECT atttypid FROM pg_attribute WHERE attrelid = "
    "$1::regclass)))) ORDER BY p.oid";
// Types that the table's defaults, generated columns and checks name (a
// cast to an enum, say) beyond its columns' own.
constexpr const char* kExpressionTypesSql =
    "SELECT DISTINCT d.refobjid::text FROM pg_depend d WHERE d.refclassid = 'pg_type'::regclass "
    "AND ((d.classid = 'pg_attrdef'::regclass AND d.objid IN (SELECT oid FROM pg_attrdef WHERE "
    "adrelid = $1::regclass)) OR (d.classid = 'pg_constraint'::regclass AND d.objid IN (SELECT "
    "oid FROM pg_constraint WHERE conrelid = $1::regclass))) ORDER BY 1";
constexpr const char* kConstraintsSql =
    "SELECT conname::text, contype::text, pg_get_constraintdef(oid), obj_description(oid, "
    "'pg_constraint') FROM pg_constraint WHERE "
    "conrelid = $1::regclass AND contype IN ('p', 'u', 'c', 'x', 'f') AND conislocal AND "
    "conparentid = 0 ORDER BY CASE contype WHEN "
    "'p' THEN 0 WHEN 'u' THEN 1 WHEN 'f' THEN 3 ELSE 2 END, conname";
constexpr const char* kIndexesSql =
    "SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i WHERE i.indrelid = $1::regclass AND "
    "NOT EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conindid = i.indexrelid AND c.conrelid = "
    "i.indrelid AND c.contype IN ('p', 'u', 'x')) AND NOT EXISTS (SELECT 1 FROM pg_inherits h "
    "WHERE h.inhrelid = i.indexrelid) ORDER BY i.indexrelid";
constexpr const char* kCommentSql = "SELECT obj_description($1::regclass, 'pg_class')";
// The comments of the table's indexes, those of its keys included; a
// partition's index that its parent's made comes with that one.
constexpr const char* kIndexCommentsSql =
    "SELECT i.indexrelid::regclass::text, obj_description(i.indexrelid, 'pg_class') FROM pg_index "
    "i WHERE i.indrelid = $1::regclass AND obj_description(i.indexrelid, 'pg_class') IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM pg_inherits h WHERE h.inhrelid = i.indexrelid) ORDER BY "
    "i.indexrelid";
// Row-level security: whether it is on, and forced on the table's owner.
constexpr const char* kRowSecuritySql =
    "SELECT relrowsecurity, relforcerowsecurity FROM pg_class WHERE oid = $1::regclass";
// Each policy with its roles in their order (0 is PUBLIC).
constexpr const char* kPoliciesSql =
    "SELECT p.polname::text, p.polpermissive, p.polcmd::text, (SELECT string_agg(CASE WHEN u.r = "
    "0 THEN 'PUBLIC' ELSE quote_ident(ro.rolname) END, ', ' ORDER BY u.i) FROM unnest(p.polroles) "
    "WITH ORDINALITY AS u(r, i) LEFT JOIN pg_roles ro ON ro.oid = u.r), pg_get_expr(p.polqual, "
    "p.polrelid), pg_get_expr(p.polwithcheck, p.polrelid), obj_description(p.oid, 'pg_policy') "
    "FROM pg_policy p WHERE p.polrelid = $1::regclass ORDER BY p.polname";
constexpr const char* kPrimaryKeySql =
    "SELECT a.attname::text FROM pg_index i JOIN LATERAL unnest(i.indkey::int2[]) WITH "
    "ORDINALITY AS k(attnum, ord) ON TRUE JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
    "a.attnum = k.attnum WHERE i.indrelid = $1::regclass AND i.indisprimary ORDER BY k.ord";
// The function comes along only when it is the database's own: a built-in
// (tsvector_update_trigger) or an extension's member is there already, and
// re-creating it needs a superuser. A partition's clone of its parent's
// trigger (a 'P' dependency) comes with the partition.
constexpr const char* kTriggersSql =
    "SELECT t.tgname::text, CASE WHEN p.pronamespace NOT IN ('pg_catalog'::regnamespace, "
    "'information_schema'::regnamespace) AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid "
    "= 'pg_proc'::regclass AND e.objid = p.oid AND e.deptype = 'e') THEN pg_get_functiondef(p.oid) "
    "END, pg_get_triggerdef(t.oid), t.tgenabled = 'D', obj_description(t.oid, 'pg_trigger') "
    "FROM pg_trigger t JOIN pg_proc p ON p.oid = "
    "t.tgfoid WHERE t.tgrelid = $1::regclass AND NOT t.tgisinternal AND NOT EXISTS (SELECT 1 FROM "
    "pg_depend d WHERE d.classid = 'pg_trigger'::regclass AND d.objid = t.oid AND d.deptype = 'P') "
    "ORDER BY t.tgname";
// What kind of table: partitioned ('p'), a partition and its bound, the
// partition key.
constexpr const char* kRelationSql =
    "SELECT c.relkind::text, c.relispartition, pg_get_expr(c.relpartbound, c.oid), CASE WHEN "
    "c.relkind = 'p' THEN pg_get_partkeydef(c.oid) END FROM pg_class c WHERE c.oid = "
    "$1::regclass";
constexpr const char* kParentsSql =
    "SELECT p.relname::text, n.nspname::text, n.nspname = current_schema() FROM pg_inherits i "
    "JOIN pg_class p ON p.oid = i.inhparent JOIN pg_namespace n ON n.oid = p.relnamespace WHERE "
    "i.inhrelid = $1::regclass ORDER BY i.inhseqno";
constexpr const char* kRulesSql =
    "SELECT pg_get_ruledef(r.oid) FROM pg_rewrite r WHERE r.ev_class = $1::regclass AND "
    "r.rulename <> '_RETURN' ORDER BY r.rulename";

using pg_rows::opt;
using pg_rows::text;
bool flag(const Row& row, size_t i) { return text(row, i) == "t"; }

// A rule as the script writes it, one statement.
std::string rule_statement(std::string_view definition) {
  std::string def(core::trim_unicode_space_end(definition));
  while (!def.empty() && def.back() == ';') def.pop_back();
  return def + ";\n";
}

// Each rule of the table with the tables of the current schema that it
// names besides its own (the targets of a DO INSTEAD INSERT, say).
constexpr const char* kRuleTablesSql =
    "SELECT r.rulename::text, pg_get_ruledef(r.oid), c.relname::text FROM pg_rewrite r JOIN "
    "pg_depend d ON d.classid = 'pg_rewrite'::regclass AND d.objid = r.oid AND d.refclassid = "
    "'pg_class'::regclass AND d.refobjid <> r.ev_class JOIN pg_class c ON c.oid = d.refobjid AND "
    "c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) WHERE "
    "r.ev_class = $1::regclass AND r.rulename <> '_RETURN' GROUP BY r.oid, r.rulename, c.relname "
    "ORDER BY r.rulename, 3";

std::string literal(std::string_view s) { return engines::quote_literals({std::string(s)})[0]; }

// The sequence name inside the first nextval('...') literal, quotes undone.
std::optional<std::string> nextval_sequence(std::string_view expr) {
  const size_t at = expr.find("nextval('");
  if (at == std::string_view::npos) return std::nullopt;
  std::string name;
  for (size_t i = at + 9; i < expr.size(); ++i) {
    if (expr[i] == '\'') {
      if (i + 1 < expr.size() && expr[i + 1] == '\'') {
        name += '\'';
        ++i;
        continue;
      }
      return name;
    }
    name += expr[i];
  }
  return name;
}

class PgTableScript {
 public:
  PgTableScript(Connection& c, const records::Connection& conn, const std::string& table)
      : c_(c),
        engine_(conn.db_type),
        table_(table),
        t_(dump_text::dump_quote_qualified(engine_, table)),
        types_(c, conn.db_type) {
    const auto schema = c_.query_value("SELECT current_schema()");
    if (!schema) throw Error("error returned from database: no schema has been selected");
    lookup_ = ident(*schema) + "." + t_;
  }

  TableDdl build() {
    TableDdl d;
    relation();
    std::vector<std::string> body;
    std::string sequences, column_statements;
    {
      const Result cols = c_.execute_params(kColumnsSql, {lookup_, lookup_});
      if (cols.size() == 0) throw Error::format("Table '{}' has no columns", table_);
      for (size_t i = 0; i < cols.size(); ++i)
        column(cols.row(i), d, body, sequences, column_statements);
    }
    {
      const Result types = c_.execute_params(kExpressionTypesSql, {lookup_});
      for (size_t i = 0; i < types.size(); ++i) types_.add(text(types.row(i), 0));
    }
    std::string constraint_comments;
    {
      const Result cons = c_.execute_params(kConstraintsSql, {lookup_});
      for (size_t i = 0; i < cons.size(); ++i) {
        const Row r = cons.row(i);
        const std::string clause = ident(text(r, 0)) + " " + text(r, 2);
        const std::string comment =
            pg_comment_sql("CONSTRAINT " + ident(text(r, 0)) + " ON " + t_, opt(r, 3));
        if (text(r, 1) == "f") {
          d.foreign_keys_sql += "ALTER TABLE " + t_ + " ADD CONSTRAINT " + clause + ";\n" + comment;
        } else {
          body.push_back("  CONSTRAINT " + clause);
          constraint_comments += comment;
        }
      }
    }
    std::string post;
    {
      const Result idx = c_.execute_params(kIndexesSql, {lookup_});
      for (size_t i = 0; i < idx.size(); ++i) {
        // A partitioned table's index is written ON ONLY it; made on the
        // whole table, every partition created later gets its own.
        std::string def = text(idx.row(i), 0);
        if (const size_t at = def.find(" ON ONLY "); at != std::string::npos) def.erase(at + 3, 5);
        post += def + ";\n";
      }
    }
    {
      const Result cm = c_.execute_params(kIndexCommentsSql, {lookup_});
      for (size_t i = 0; i < cm.size(); ++i)
        post += pg_comment_sql("INDEX " + text(cm.row(i), 0), opt(cm.row(i), 1));
    }
    post += constraint_comments;
    post += column_statements;
    try {
      const Result cm = c_.execute_params(kCommentSql, {lookup_});
      if (cm.size() > 0)
        if (auto comment = opt(cm.row(0), 0))
          post += "COMMENT ON TABLE " + t_ + " IS " + literal(*comment) + ";\n";
    } catch (const Error&) {
      // A comment the role may not read leaves the script without it.
    }
    post += pg_grants_sql(c_, PgAclOf::relation, lookup_, "TABLE " + t_) +
            pg_column_grants_sql(c_, lookup_, t_);
    d.post_data_sql = std::move(post);
    {
      const Result pk = c_.execute_params(kPrimaryKeySql, {lookup_});
      for (size_t i = 0; i < pk.size(); ++i) d.pk_columns.push_back(text(pk.row(i), 0));
    }
    {
      const Result trg = c_.execute_params(kTriggersSql, {lookup_});
      for (size_t i = 0; i < trg.size(); ++i) {
        const Row r = trg.row(i);
        if (const auto fn = opt(r, 1))
          d.triggers_sql += std::string(core::trim_unicode_space_end(*fn)) + ";\n";
        d.triggers_sql += text(r, 2) + ";\n";
        if (flag(r, 3))
          d.triggers_sql += "ALTER TABLE " + t_ + " DISABLE TRIGGER " + ident(text(r, 0)) + ";\n";
        d.triggers_sql += pg_comment_sql("TRIGGER " + ident(text(r, 0)) + " ON " + t_, opt(r, 4));
      }
    }
    {
      // Rules come with the triggers, after every table's rows: a DO
      // INSTEAD rule made earlier would send the loaded rows elsewhere.
      const Result rules = c_.execute_params(kRulesSql, {lookup_});
      for (size_t i = 0; i < rules.size(); ++i)
        d.triggers_sql += rule_statement(text(rules.row(i), 0));
    }
    d.triggers_sql += row_security();
    std::string functions;
    {
      const Result fns = c_.execute_params(kUsedFunctionsSql, {lookup_});
      for (size_t i = 0; i < fns.size(); ++i)
        functions += std::string(core::trim_unicode_space_end(text(fns.row(i), 1))) + ";\n";
    }
    if (!functions.empty())
      functions = "SET check_function_bodies = false;\n" + functions +
                  "SET check_function_bodies = true;\n";

    // A partition takes its columns from its parent and may add only
    // constraints; an inheriting table lists its own columns.
    const std::string partition_by = partition_key_ ? " PARTITION BY " + *partition_key_ : "";
    std::string create;
    if (bound_) {
      create = "CREATE TABLE " + t_ + " PARTITION OF " + parents_.front() +
               (body.empty() ? "" : " (\n" + core::join(body, ",\n") + "\n)") + " " + *bound_ +
               partition_by + ";\n";
    } else {
      create = "CREATE TABLE " + t_ + " (\n" + core::join(body, ",\n") + "\n)" +
               (parents_.empty() ? "" : " INHERITS (" + core::join(parents_, ", ") + ")") +
               partition_by + ";\n";
    }
    // The types first, then the functions (which may take them), then the
    // types that call the functions.
    d.drop_create_sql = "DROP TABLE IF EXISTS " + t_ + ";\n" + types_.plain() + functions +
                        types_.calling() + sequences + "\n" + create;
    d.create_sql = sequences.empty() ? create : sequences + "\n" + create;
    return d;
  }

 private:
  std::string ident(std::string_view name) const { return engines::quote_ident(engine_, name); }

  // Row-level security and the policies, after every table's rows (a
  // forced policy would hold back the owner's own load) and the routines
  // and tables the policies may call or read.
  std::string row_security() {
    std::string out;
    const Result rls = c_.execute_params(kRowSecuritySql, {lookup_});
    if (rls.size() > 0 && flag(rls.row(0), 0))
      out += "ALTER TABLE " + t_ + " ENABLE ROW LEVEL SECURITY;\n";
    if (rls.size() > 0 && flag(rls.row(0), 1))
      out += "ALTER TABLE " + t_ + " FORCE ROW LEVEL SECURITY;\n";
    const Result pols = c_.execute_params(kPoliciesSql, {lookup_});
    for (size_t i = 0; i < pols.size(); ++i) {
      const Row p = pols.row(i);
      const std::string name = ident(text(p, 0)), cmd = text(p, 2);
      std::string s = "CREATE POLICY " + name + " ON " + t_ + " AS " +
                      (flag(p, 1) ? "PERMISSIVE" : "RESTRICTIVE") + " FOR " + policy_command(cmd) +
                      " TO " + text(p, 3);
      if (const auto using_expr = opt(p, 4)) s += " USING (" + *using_expr + ")";
      if (const auto check = opt(p, 5)) s += " WITH CHECK (" + *check + ")";
      out += s + ";\n" + pg_comment_sql("POLICY " + name + " ON " + t_, opt(p, 6));
    }
    return out;
  }

  static const char* policy_command(std::string_view code) {
    if (code == "r") return "SELECT";
    if (code == "a") return "INSERT";
    if (code == "w") return "UPDATE";
    if (code == "d") return "DELETE";
    return "ALL";
  }

  void relation() {
    const Result rel = c_.execute_params(kRelationSql, {lookup_});
    if (rel.size() == 0) throw Error::format("Table '{}' not found", table_);
    const Row r = rel.row(0);
    partition_key_ = opt(r, 3);
    const Result parents = c_.execute_params(kParentsSql, {lookup_});
    for (size_t i = 0; i < parents.size(); ++i) {
      const Row p = parents.row(i);
      // A parent of another schema keeps its qualifier; ours loads wherever
      // the script does.
      parents_.push_back(flag(p, 2) ? ident(text(p, 0))
                                    : ident(text(p, 1)) + "." + ident(text(p, 0)));
    }
    if (flag(r, 1) && !parents_.empty()) bound_ = opt(r, 2);
  }

  void column(const Row& r, TableDdl& d, std::vector<std::string>& body, std::string& sequences,
              std::string& statements) {
    const std::string name = text(r, 0), n = ident(name);
    const auto def = opt(r, 3);
    const std::string identity = text(r, 4), gen = text(r, 5);
    const auto owned = opt(r, 9);
    types_.add(text(r, 11));

    std::string line = "  " + n + " " + text(r, 1);
    if (const auto collation = opt(r, 13)) line += " COLLATE " + *collation;
    std::optional<PgSequence> identity_seq;
    if (gen == "s") {
      line += " GENERATED ALWAYS AS (" + def.value_or("") + ") STORED";
    } else if (identity == "a" || identity == "d") {
      line +=
          identity == "a" ? " GENERATED ALWAYS AS IDENTITY" : " GENERATED BY DEFAULT AS IDENTITY";
      if (identity == "a") d.overriding_system_value = true;
      if (owned) {
        identity_seq = sequence(*owned);
        line += " (SEQUENCE NAME " + ident(identity_seq->name) + identity_seq->options + ")";
      }
    } else if (def) {
      if (auto seq_name = nextval_sequence(*def)) {
        const PgSequence s = sequence(*seq_name);
        sequences += "CREATE SEQUENCE IF NOT EXISTS " + *seq_name + s.type + s.options + ";\n";
        if (!owned) statements += pg_setval_sql(literal(*seq_name), s);
      }
      line += " DEFAULT " + *def;
    }
    if (flag(r, 2) && identity.empty()) line += " NOT NULL";
    // Columns a parent gives come with it.
    if (!bound_ && (parents_.empty() || flag(r, 12))) body.push_back(std::move(line));
    if (gen != "s") {
      d.insert_columns.push_back(name);
      if (text(r, 11) == "17") d.byte_columns.push_back(name);  // bytea
    }

    if (owned) {
      if (identity.empty())
        statements += "ALTER SEQUENCE " + *owned + " OWNED BY " + t_ + "." + n + ";\n";
      const PgSequence s = identity_seq ? *identity_seq : sequence(*owned);
      statements +=
          pg_setval_sql("pg_get_serial_sequence(" + literal(t_) + ", " + literal(name) + ")", s);
      const Result cm = c_.execute_params(kCommentSql, {*owned});
      if (cm.size() > 0) statements += pg_comment_sql("SEQUENCE " + *owned, opt(cm.row(0), 0));
      statements += pg_grants_sql(c_, PgAclOf::relation, *owned, "SEQUENCE " + *owned);
    }
    if (auto comment = opt(r, 10))
      statements += "COMMENT ON COLUMN " + t_ + "." + n + " IS " + literal(*comment) + ";\n";
  }

  PgSequence sequence(const std::string& regclass_text) {
    return read_pg_sequence(c_, regclass_text);
  }

  Connection& c_;
  records::DbType engine_;
  std::string table_, t_, lookup_;
  PgTypeScript types_;
  std::vector<std::string> parents_;          // quoted, in inheritance order
  std::optional<std::string> bound_;          // "FOR VALUES ..." of a partition
  std::optional<std::string> partition_key_;  // of a partitioned table
};

}  // namespace

std::vector<std::string> pg_drop_rules_naming_absent(const records::Connection& conn,
                                                     const std::string& database,
                                                     const std::string& table,
                                                     const std::vector<std::string>& present,
                                                     TableDdl& ddl) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  const auto schema = lease->query_value("SELECT current_schema()");
  if (!schema) throw Error("error returned from database: no schema has been selected");
  const std::string lookup = engines::quote_ident(conn.db_type, *schema) + "." +
                             dump_text::dump_quote_qualified(conn.db_type, table);
  const Result rows = lease->execute_params(kRuleTablesSql, {lookup});
  std::vector<std::string> notes;
  std::string last_rule;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row r = rows.row(i);
    const std::string name = text(r, 0), target = text(r, 2);
    if (name == last_rule || std::find(present.begin(), present.end(), target) != present.end())
      continue;
    last_rule = name;
    const std::string statement = rule_statement(text(r, 1));
    if (const size_t at = ddl.triggers_sql.find(statement); at != std::string::npos)
      ddl.triggers_sql.erase(at, statement.size());
    notes.push_back("rule " + name + " left out: it names " + target + ", not in this script");
  }
  return notes;
}

TableDdl pg_table_ddl(const records::Connection& conn, const std::string& database,
                      const std::string& table) {
  auto pool = connections::get_pg_pool(conn, database);
  auto lease = pool->acquire();
  return PgTableScript(*lease, conn, table).build();
}

}  // namespace quorsql::scripting
