/*
 * Turns rows of the PostgreSQL catalog into CREATE TYPE and CREATE DOMAIN statements. add() reads
 * a type's row, picks a branch by its kind and calls itself for the types underneath before the
 * type's own statement is written, so both output texts grow in dependency order. Composite and
 * range types have their own methods, which call back into add() in the same way. Every statement
 * ends in place(), which chooses the text it goes to and records the types that need a user's
 * function. That record must be asked through is_calling() after the type underneath was added, or
 * the answer comes too early.
 */
#include "scripting/pg_types.hpp"

#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/quote.hpp"
#include "scripting/pg_acl.hpp"
#include "scripting/pg_catalog_rows.hpp"

namespace quorsql::scripting {
namespace {

using engines::postgres::Result;
using engines::postgres::Row;

// The columns are read by their index in add(), so a change of their order must be made there too.
// Index 9 tells whether the type lives in the current schema, 10 is its comment, and 11 is a
// collation that is NULL when the domain keeps the one of its base type.
constexpr const char* kTypeSql =
    "SELECT t.typtype::text, t.typname::text, n.nspname::text, t.typelem::text, "
    "t.typbasetype::text, format_type(t.typbasetype, t.typtypmod), t.typnotnull, t.typdefault, "
    "t.typcategory::text, n.nspname = current_schema(), obj_description(t.oid, 'pg_type'), "
    "(SELECT quote_ident(cn.nspname) || '.' || quote_ident(co.collname) FROM pg_collation co JOIN "
    "pg_namespace cn ON cn.oid = co.collnamespace JOIN pg_type b ON b.oid = t.typbasetype WHERE "
    "co.oid = t.typcollation AND t.typcollation <> b.typcollation) FROM pg_type t JOIN "
    "pg_namespace n ON n.oid = t.typnamespace WHERE t.oid = $1::oid";
// The sort order matters: PostgreSQL compares enum values by it, and a label put in later with
// BEFORE or AFTER does not stand in the order of creation.
constexpr const char* kEnumSql =
    "SELECT e.enumlabel::text FROM pg_enum e WHERE e.enumtypid = $1::oid ORDER BY "
    "e.enumsortorder";
// The third column is true when the constraint depends on a function outside pg_catalog, which
// moves the whole domain to the text written after the functions.
constexpr const char* kDomainChecksSql =
    "SELECT conname::text, pg_get_constraintdef(oid), EXISTS (SELECT 1 FROM pg_depend d JOIN "
    "pg_proc p ON p.oid = d.refobjid WHERE d.classid = 'pg_constraint'::regclass AND d.objid = "
    "c.oid AND d.refclassid = 'pg_proc'::regclass AND p.pronamespace <> "
    "'pg_catalog'::regnamespace), obj_description(c.oid, 'pg_constraint') FROM pg_constraint c "
    "WHERE contypid = $1::oid ORDER BY conname";

// A standalone composite type's attributes, with a collation other than
// their type's own.
constexpr const char* kCompositeSql =
    "SELECT a.attname::text, format_type(a.atttypid, a.atttypmod), a.atttypid::text, (SELECT "
    "quote_ident(cn.nspname) || '.' || quote_ident(co.collname) FROM pg_collation co JOIN "
    "pg_namespace cn ON cn.oid = co.collnamespace WHERE co.oid = a.attcollation AND "
    "a.attcollation <> at.typcollation) FROM pg_type t JOIN pg_class c ON c.oid = t.typrelid "
    "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped JOIN "
    "pg_type at ON at.oid = a.atttypid WHERE t.oid = $1::oid AND c.relkind = 'c' ORDER BY "
    "a.attnum";
// A range type's parts; the operator class only when it is not the
// subtype's default, the collation only when it is not the subtype's.
constexpr const char* kRangeSql =
    "SELECT r.rngsubtype::text, format_type(r.rngsubtype, NULL), (SELECT quote_ident(on_.nspname) "
    "|| '.' || quote_ident(oc.opcname) FROM pg_opclass oc JOIN pg_namespace on_ ON on_.oid = "
    "oc.opcnamespace WHERE oc.oid = r.rngsubopc AND NOT oc.opcdefault), (SELECT "
    "quote_ident(cn.nspname) || '.' || quote_ident(co.collname) FROM pg_collation co JOIN "
    "pg_namespace cn ON cn.oid = co.collnamespace WHERE co.oid = r.rngcollation AND "
    "r.rngcollation <> st.typcollation), CASE WHEN r.rngsubdiff <> 0 THEN "
    "r.rngsubdiff::regproc::text "
    "END, (SELECT p.pronamespace NOT IN ('pg_catalog'::regnamespace, "
    "'information_schema'::regnamespace) FROM pg_proc p WHERE p.oid = r.rngsubdiff), "
    "quote_ident(mn.nspname) || '.' || quote_ident(m.typname) FROM pg_range r JOIN pg_type st ON "
    "st.oid = r.rngsubtype LEFT JOIN pg_type m ON m.oid = r.rngmultitypid LEFT JOIN pg_namespace "
    "mn ON mn.oid = m.typnamespace WHERE r.rngtypid = $1::oid";
// Leads from a multirange back to the range type that owns it.
constexpr const char* kMultirangeSql =
    "SELECT rngtypid::text FROM pg_range WHERE rngmultitypid = $1::oid";

using pg_rows::opt;
using pg_rows::text;

}  // namespace

// The statement comes without its closing semicolon, which is added here. The exception handler
// needs a PL/pgSQL block, hence DO, and the dollar quotes let literals such as ENUM ('a', 'b')
// stand inside without doubled quotes.
std::string pg_ignore_duplicate(const std::string& statement) {
  return "DO $quor$ BEGIN " + statement +
         "; EXCEPTION WHEN duplicate_object THEN NULL; END $quor$;\n";
}

// `after` stays outside the DO block, so comments and grants run even when the type already
// existed and its creation was skipped.
void PgTypeScript::place(const std::string& oid, bool calling, const std::string& statement,
                         const std::string& after) {
  // Remembered for the types written later: one that stands on this oid must follow it into the
  // same text.
  if (calling) calling_.insert(oid);
  (calling ? calling_types_ : plain_) += pg_ignore_duplicate(statement) + after;
}

// `target` is the object's kind and quoted name as COMMENT ON takes it, such as "TYPE " or "DOMAIN
// " before the name.
std::string PgTypeScript::kept(const std::string& oid, const std::string& target,
                               const std::optional<std::string>& comment) {
  // A copy into another database takes the type alone: the roles and
  // their rights are that server's.
  if (names_ != PgTypeNames::qualified) return "";
  return pg_comment_sql(target, comment) + pg_grants_sql(c_, PgAclOf::type, oid, target);
}

// The oid is marked as seen before anything is read, so a type reached twice, or again through its
// own dependencies, is written once. An oid of "0" is how the catalog says that there is none.
void PgTypeScript::add(const std::string& oid) {
  if (oid.empty() || oid == "0" || !seen_.insert(oid).second) return;
  const Result r = c_.execute_params(kTypeSql, {oid});
  if (r.size() == 0) return;
  const Row row = r.row(0);
  const std::string kind = text(row, 0), schema = text(row, 2);
  // Types of the system schemas exist on every server, so they need no statement.
  if (schema == "pg_catalog" || schema == "information_schema") return;
  const bool unqualified = names_ == PgTypeNames::current_schema;
  if (unqualified && text(row, 9) != "t") return;
  auto ident = [&](std::string_view name) { return engines::quote_ident(engine_, name); };
  const std::string q =
      unqualified ? ident(text(row, 1)) : ident(schema) + "." + ident(text(row, 1));
  // An array type is made by PostgreSQL together with its element type, so only the element is
  // scripted. Other base types match no branch and add nothing.
  if (kind == "b" && text(row, 8) == "A") {
    add(text(row, 3));
  } else if (kind == "e") {
    std::vector<std::string> labels;
    const Result l = c_.execute_params(kEnumSql, {oid});
    for (size_t i = 0; i < l.size(); ++i) labels.push_back(text(l.row(i), 0));
    // An enum stands on no other type and calls no function, so it goes to the plain text.
    place(
        oid, false,
        "CREATE TYPE " + q + " AS ENUM (" + core::join(engines::quote_literals(labels), ", ") + ")",
        kept(oid, "TYPE " + q, opt(row, 10)));
  } else if (kind == "d") {
    const std::string base_oid = text(row, 4);
    const std::optional<std::string_view> def = row.value(7);
    std::string s = "CREATE DOMAIN " + q + " AS " + text(row, 5);
    if (const auto collation = opt(row, 11)) s += " COLLATE " + *collation;
    if (def) s += " DEFAULT " + std::string(*def);
    if (text(row, 6) == "t") s += " NOT NULL";
    // The base type is added before it is asked about. For a domain over a domain whose check
    // calls a user's function, this puts the inner one first and makes the outer one calling as
    // well.
    add(base_oid);
    bool calling = is_calling(base_oid);
    // Collected apart from the statement, since comments on the domain and its constraints can run
    // only once the domain exists.
    std::string after = kept(oid, "DOMAIN " + q, opt(row, 10));
    const Result checks = c_.execute_params(kDomainChecksSql, {oid});
    for (size_t i = 0; i < checks.size(); ++i) {
      const std::string check = ident(text(checks.row(i), 0));
      s += " CONSTRAINT " + check + " " + text(checks.row(i), 1);
      // One check with a function of the user is enough, and a later check without one does not
      // take the mark back.
      calling = calling || text(checks.row(i), 2) == "t";
      if (names_ == PgTypeNames::qualified)
        after += pg_comment_sql("CONSTRAINT " + check + " ON DOMAIN " + q, opt(checks.row(i), 3));
    }
    place(oid, calling, s, after);
  } else if (kind == "c") {
    composite(oid, q, opt(row, 10));
  } else if (kind == "r") {
    range(oid, q, opt(row, 10));
  } else if (kind == "m") {
    // A multirange comes with its range.
    const Result m = c_.execute_params(kMultirangeSql, {oid});
    // The range's own statement names the multirange, so creating the range creates both.
    if (m.size() > 0) add(text(m.row(0), 0));
  }
}

void PgTypeScript::composite(const std::string& oid, const std::string& name,
                             const std::optional<std::string>& comment) {
  // A table's row type comes with its table.
  const Result attrs = c_.execute_params(kCompositeSql, {oid});
  if (attrs.size() == 0) return;
  std::vector<std::string> fields;
  bool calling = false;
  for (size_t i = 0; i < attrs.size(); ++i) {
    const Row a = attrs.row(i);
    // The attribute's type goes first, so that its statement precedes this one and is_calling()
    // below can answer for it. Attributes that share a type cost nothing more, as add() returns at
    // once for a seen oid.
    add(text(a, 2));
    calling = calling || is_calling(text(a, 2));
    std::string field = engines::quote_ident(engine_, text(a, 0)) + " " + text(a, 1);
    // NULL when the attribute keeps its type's own collation, and then no COLLATE is written.
    if (const auto collation = a.value(3)) field += " COLLATE " + std::string(*collation);
    fields.push_back(std::move(field));
  }
  place(oid, calling, "CREATE TYPE " + name + " AS (" + core::join(fields, ", ") + ")",
        kept(oid, "TYPE " + name, comment));
}

void PgTypeScript::range(const std::string& oid, const std::string& name,
                         const std::optional<std::string>& comment) {
  const Result r = c_.execute_params(kRangeSql, {oid});
  if (r.size() == 0) return;
  const Row row = r.row(0);
  // As with a domain's base, the subtype must be placed before is_calling() is asked about it.
  add(text(row, 0));
  bool calling = is_calling(text(row, 0));
  std::string s = "CREATE TYPE " + name + " AS RANGE (SUBTYPE = " + text(row, 1);
  if (const auto opclass = row.value(2)) s += ", SUBTYPE_OPCLASS = " + std::string(*opclass);
  if (const auto collation = row.value(3)) s += ", COLLATION = " + std::string(*collation);
  if (const auto diff = row.value(4)) {
    s += ", SUBTYPE_DIFF = " + std::string(*diff);
    // A difference function from a system schema leaves the range in the plain text; one from
    // another schema must exist before the range does.
    calling = calling || text(row, 5) == "t";
  }
  if (const auto multirange = row.value(6))
    s += ", MULTIRANGE_TYPE_NAME = " + std::string(*multirange);
  place(oid, calling, s + ")", kept(oid, "TYPE " + name, comment));
}

}  // namespace quorsql::scripting
