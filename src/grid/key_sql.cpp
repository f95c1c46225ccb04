#include "grid/key_sql.hpp"

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;

std::string predicate(DbType engine, const Names& columns, size_t rows,
                      const query::CastMap& casts) {
  size_t number = 0;
  auto placeholder = [&](const std::string& column) {
    ++number;
    switch (engine) {
      case DbType::postgres:
        return query::pg_placeholder_with_cast(casts, column, number);
      case DbType::mssql:
        return fmt::format("@P{}", number);
      default:
        return std::string("?");
    }
  };
  std::string out;
  if (columns.size() == 1) {
    out = engines::quote_ident(engine, columns[0]) + " IN (";
    for (size_t r = 0; r < rows; ++r) {
      if (r != 0) out += ", ";
      out += placeholder(columns[0]);
    }
    return out + ")";
  }
  for (size_t r = 0; r < rows; ++r) {
    if (r != 0) out += " OR ";
    out += "(";
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c != 0) out += " AND ";
      out += engines::quote_ident(engine, columns[c]) + " = " + placeholder(columns[c]);
    }
    out += ")";
  }
  return out;
}

std::string double_quotes_and_backslashes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '\'') out.push_back(c);
    out.push_back(c);
  }
  return out;
}

std::string undouble(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  return out;
}

}  // namespace

std::string mysql_key_predicate(const Names& columns, size_t rows) {
  return predicate(DbType::mariadb, columns, rows, {});
}

std::string sqlite_key_predicate(const Names& columns, size_t rows) {
  return predicate(DbType::sqlite, columns, rows, {});
}

std::string pg_key_predicate(const Names& columns, size_t rows, const query::CastMap& casts) {
  return predicate(DbType::postgres, columns, rows, casts);
}

std::string key_predicate(records::DbType engine, const Names& columns, size_t rows,
                          const query::CastMap& casts) {
  return predicate(engine, columns, rows, casts);
}

std::string pg_cast_suffix(std::string_view col_type) {
  const std::string t = core::ascii_lower(core::trim_ascii(col_type.substr(0, col_type.find('('))));
  if (t == "xml") return "::xml";
  if (t == "real" || t == "double precision") return "::double precision";
  if (t == "date") return "::date";
  if (t == "uuid") return "::uuid";
  if (t == "json") return "::json";
  if (t == "jsonb") return "::jsonb";
  if (t == "inet") return "::inet";
  if (t == "cidr") return "::cidr";
  if (t == "macaddr") return "::macaddr";
  if (t == "money" || t == "numeric" || t == "decimal") return "::numeric";
  if (t == "bytea") return "::bytea";
  if (t == "smallint" || t == "integer" || t == "bigint") return "::bigint";
  if (t == "boolean") return "::boolean";
  if (t == "interval") return "::interval";
  // A zoned value cast to a plain timestamp would lose its offset.
  if (t == "timestamptz" || t == "timestamp with time zone") return "::timestamptz";
  if (t == "timetz" || t == "time with time zone") return "::timetz";
  if (t.size() >= 9 && t.starts_with("timestamp")) return "::timestamp";
  if (t.starts_with("time")) return "::time";
  return {};
}

std::string sanitize_charset_name(std::string_view name) {
  std::string out;
  for (char c : name)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      out.push_back(c);
  if (out.empty()) throw Error::format("Invalid character set / collation: '{}'", name);
  return out;
}

std::string mysql_account(std::string_view user, std::string_view host) {
  return fmt::format("'{}'@'{}'", double_quotes_and_backslashes(user),
                     double_quotes_and_backslashes(host));
}

std::pair<std::string, std::string> split_account(std::string_view account) {
  const size_t at = account.find("'@'");
  if (at == std::string_view::npos) return {std::string(account), {}};
  std::string_view user = account.substr(0, at);
  std::string_view host = account.substr(at + 3);
  while (!user.empty() && user.front() == '\'') user.remove_prefix(1);
  while (!host.empty() && host.back() == '\'') host.remove_suffix(1);
  return {undouble(user), undouble(host)};
}

}  // namespace quorsql::grid
