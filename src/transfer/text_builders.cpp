/*
 * Builds SQL text and looks up values by column name, with no state kept between calls. The two
 * exported quoting functions share quote_all and differ only in the engine they pass. Select
 * entries, order entries and the WHERE condition go into the page query as they are, while
 * database and table names are quoted here. The look-ups answer an empty string when nothing
 * matches, so a caller cannot tell a missing column from an empty value.
 */
#include "transfer/text_builders.hpp"

#include <fmt/core.h>

#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::transfer {
namespace {

std::vector<std::string> quote_all(const std::vector<std::string>& names, records::DbType engine) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(engines::quote_ident(engine, n));
  return out;
}

}  // namespace

std::vector<std::string> quote_idents_mysql_doubled(const std::vector<std::string>& names) {
  return quote_all(names, records::DbType::mysql);
}

std::vector<std::string> quote_idents_pg_copy(const std::vector<std::string>& names) {
  return quote_all(names, records::DbType::postgres);
}

std::vector<std::string> find_column_type_ci(const std::vector<records::ColumnInfo>& wanted,
                                             const std::vector<records::ColumnInfo>& columns) {
  std::vector<std::string> out;
  out.reserve(wanted.size());
  // One entry is pushed per wanted column even without a match, so the result lines up with
  // `wanted` by position.
  for (const auto& w : wanted) {
    std::string type;
    for (const auto& c : columns)
      if (core::iequals_ascii(c.name, w.name)) {
        type = c.domain ? *c.domain : c.col_type;
        break;
      }
    out.push_back(std::move(type));
  }
  return out;
}

std::string transfer_page_select_mysql(const std::vector<std::string>& select,
                                       const std::vector<std::string>& order,
                                       std::string_view database, std::string_view table,
                                       bool all_versions, const std::optional<std::string>& after,
                                       uint64_t page_size, uint64_t offset) {
  return fmt::format("SELECT {} FROM {}{}{} ORDER BY {} LIMIT {} OFFSET {}",
                     core::join(select, ", "),
                     engines::quote_qualified(records::DbType::mysql, database, table),
                     all_versions ? " FOR SYSTEM_TIME ALL" : "", after ? " WHERE " + *after : "",
                     core::join(order, ", "), page_size, offset);
}

std::string view_replace_statement(std::string_view definition, const TargetDefiner& mode,
                                   records::DbType destination) {
  std::string t = adjust_definer(mode, definition);
  const std::string upper = core::ascii_upper(t);
  if (!upper.starts_with("CREATE ") || upper.starts_with("CREATE OR REPLACE") ||
      upper.starts_with("CREATE OR ALTER"))
    return t;
  // Seven is the length of "CREATE ", which is tested on the upper-cased copy but cut from the
  // original text, so the rest keeps its case: "create view v" for SQL Server becomes "CREATE OR
  // ALTER view v".
  const std::string rest = t.substr(7);
  switch (destination) {
    case records::DbType::sqlite:
      return t;
    case records::DbType::mssql:
      return "CREATE OR ALTER " + rest;
    default:
      return "CREATE OR REPLACE " + rest;
  }
}

std::string column_text_by_name(const std::vector<std::string>& names,
                                const std::vector<std::optional<std::string>>& row,
                                std::string_view column) {
  // The first matching name decides. A row with fewer cells than there are names gives an empty
  // string instead of a read past its end.
  for (size_t i = 0; i < names.size(); ++i)
    if (core::iequals_ascii(names[i], column)) return i < row.size() && row[i] ? *row[i] : "";
  return {};
}

std::string unqualified_pg_routine(std::string_view definition, std::string_view quoted_schema) {
  std::string text(definition);
  if (quoted_schema.empty()) return text;
  for (std::string_view head : {"CREATE OR REPLACE FUNCTION ", "CREATE OR REPLACE PROCEDURE "}) {
    if (text.rfind(head, 0) != 0) continue;
    const size_t name = head.size();
    // The dot must follow directly, or a schema that merely starts a longer name would match: with
    // app, "app.f()" loses four characters and becomes "f()", while "app2.f()" stays whole.
    if (text.compare(name, quoted_schema.size(), quoted_schema) == 0 &&
        name + quoted_schema.size() < text.size() && text[name + quoted_schema.size()] == '.')
      text.erase(name, quoted_schema.size() + 1);
  }
  return text;
}

}  // namespace quorsql::transfer
