#include "scripting/pg_types.hpp"

#include <vector>

#include "dump_text/dump_text.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::scripting {
namespace {

using engines::postgres::Result;
using engines::postgres::Row;

constexpr const char* kTypeSql =
    "SELECT t.typtype::text, t.typname::text, n.nspname::text, t.typelem::text, "
    "t.typbasetype::text, format_type(t.typbasetype, t.typtypmod), t.typnotnull, t.typdefault, "
    "t.typcategory::text FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace WHERE "
    "t.oid = $1::oid";
constexpr const char* kEnumSql =
    "SELECT e.enumlabel::text FROM pg_enum e WHERE e.enumtypid = $1::oid ORDER BY "
    "e.enumsortorder";
constexpr const char* kDomainChecksSql =
    "SELECT conname::text, pg_get_constraintdef(oid), EXISTS (SELECT 1 FROM pg_depend d JOIN "
    "pg_proc p ON p.oid = d.refobjid WHERE d.classid = 'pg_constraint'::regclass AND d.objid = "
    "c.oid AND d.refclassid = 'pg_proc'::regclass AND p.pronamespace <> "
    "'pg_catalog'::regnamespace) FROM pg_constraint c WHERE contypid = $1::oid ORDER BY conname";

std::string text(const Row& row, size_t i) {
  if (i >= row.size()) throw Error("unexpected catalog row shape");
  return std::string(row.value(i).value_or(""));
}

}  // namespace

std::string pg_ignore_duplicate(const std::string& statement) {
  return "DO $quor$ BEGIN " + statement +
         "; EXCEPTION WHEN duplicate_object THEN NULL; END $quor$;\n";
}

void PgTypeScript::add(const std::string& oid) {
  if (oid.empty() || oid == "0" || !seen_.insert(oid).second) return;
  const Result r = c_.execute_params(kTypeSql, {oid});
  if (r.size() == 0) return;
  const Row row = r.row(0);
  const std::string kind = text(row, 0), schema = text(row, 2);
  if (schema == "pg_catalog" || schema == "information_schema") return;
  auto ident = [&](std::string_view name) { return engines::quote_ident(engine_, name); };
  const std::string q = ident(schema) + "." + ident(text(row, 1));
  if (kind == "b" && text(row, 8) == "A") {
    add(text(row, 3));
  } else if (kind == "e") {
    std::vector<std::string> labels;
    const Result l = c_.execute_params(kEnumSql, {oid});
    for (size_t i = 0; i < l.size(); ++i) labels.push_back(text(l.row(i), 0));
    enums_ += pg_ignore_duplicate("CREATE TYPE " + q + " AS ENUM (" +
                                  core::join(engines::quote_literals(labels), ", ") + ")");
  } else if (kind == "d") {
    const std::string base_oid = text(row, 4);
    const std::optional<std::string_view> def = row.value(7);
    std::string s = "CREATE DOMAIN " + q + " AS " + text(row, 5);
    if (def) s += " DEFAULT " + std::string(*def);
    if (text(row, 6) == "t") s += " NOT NULL";
    add(base_oid);
    bool calling = calling_.count(base_oid) > 0;
    const Result checks = c_.execute_params(kDomainChecksSql, {oid});
    for (size_t i = 0; i < checks.size(); ++i) {
      s += " CONSTRAINT " + ident(text(checks.row(i), 0)) + " " + text(checks.row(i), 1);
      calling = calling || text(checks.row(i), 2) == "t";
    }
    if (calling) calling_.insert(oid);
    (calling ? calling_domains_ : plain_domains_) += pg_ignore_duplicate(s);
  }
}

}  // namespace quorsql::scripting
