/*
 * Builds the SQL text that finds rows by key, together with the form in which key values are
 * bound. The engine differences sit in key_placeholder, which both the multi-row predicate and
 * key_conditions call, so numbering, casts and hex handling agree between them. A value's hex flag
 * must be the same for its placeholder and for key_param: the first decides how the server reads
 * the value, the second what is sent. The charset and account helpers work on plain text and take
 * no part in this.
 */
#include "grid/key_sql.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;

// One counter runs through all placeholders, so values must be bound row by row. Columns a and b
// with two rows on PostgreSQL give a = $1 AND b = $2, then a = $3 AND b = $4, before casts. The OR
// between rows is not wrapped, so a caller adding a further AND condition needs its own
// parentheses.
std::string predicate(DbType engine, const Names& columns, size_t rows, const query::CastMap& casts,
                      const HexFlags& hex = {}) {
  size_t number = 0;
  auto placeholder = [&](const std::string& column) {
    ++number;
    // The counter starts at 1 and the flags at 0. Testing the size first lets an empty flag list
    // mean text for every value.
    return key_placeholder(engine, column, number, casts, number <= hex.size() && hex[number - 1]);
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

// Doubles both characters for a single-quoted MySQL literal: O'Brien becomes O''Brien. An
// undoubled quote would end the literal early.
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

bool any_hex(const HexFlags& hex) { return std::find(hex.begin(), hex.end(), true) != hex.end(); }

void check_hex_flags(records::DbType engine, const HexFlags& hex, size_t values) {
  // An empty list passes for any number of values. The length is checked before the engine, so a
  // mismatch is reported on SQL Server too, where a full list of false flags is accepted.
  if (!hex.empty() && hex.size() != values)
    throw Error::format("The key has {} values but {} marks of which are bytes; nothing was run.",
                        values, hex.size());
  if (engine == DbType::mssql && any_hex(hex))
    throw Error("SQL Server keys are given as their text, never as hex bytes.");
}

std::string key_placeholder(records::DbType engine, const std::string& column, size_t number,
                            const query::CastMap& casts, bool hex) {
  switch (engine) {
    case DbType::postgres:
      // The hex form takes no cast from the map, since decode already yields bytea.
      return hex ? fmt::format("decode(${}, 'hex')", number)
                 : query::pg_placeholder_with_cast(casts, column, number);
    case DbType::mssql:
      return fmt::format("@P{}", number);
    // SQLite 3.40 has no unhex(): the bytes are bound as they are and read
    // back as a BLOB.
    case DbType::sqlite:
      return hex ? "CAST(? AS BLOB)" : "?";
    default:
      return hex ? "UNHEX(?)" : "?";
  }
}

std::string key_param(records::DbType engine, std::string value, bool hex) {
  if (!hex) return value;
  // Decoding happens for every engine, so bad digits fail here before a statement is sent. Only
  // SQLite binds the decoded bytes; the others get the digits and decode them on the server.
  auto bytes = core::hex_decode(value);
  if (!bytes) throw Error::format("A key value given as bytes is no hex text: '{}'", value);
  return engine == DbType::sqlite ? std::move(*bytes) : value;
}

std::string key_conditions(records::DbType engine, const Names& columns, size_t first,
                           const query::CastMap& casts, const HexFlags& hex) {
  std::string out;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c != 0) out += " AND ";
    // `first` counts the parameters that stand before the key: with first = 2, columns a and b
    // take numbers 3 and 4. The flags are indexed from the key's own start, not from `first`.
    out += engines::quote_ident(engine, columns[c]) + " = " +
           key_placeholder(engine, columns[c], first + c + 1, casts, c < hex.size() && hex[c]);
  }
  return out;
}

std::string key_hex_select(records::DbType engine, const std::string& column) {
  const std::string q = engines::quote_ident(engine, column);
  // On PostgreSQL and the MySQL family this is the inverse of the hex placeholder, so digits read
  // from a page can be given back as a key.
  if (engine == DbType::postgres) return "encode(" + q + ", 'hex')";
  return (engine == DbType::sqlite ? "hex(" : "HEX(") + q + ")";
}

std::string mysql_key_predicate(const Names& columns, size_t rows) {
  // One engine value serves the whole MySQL family, as its members share the default "?" branch.
  return predicate(DbType::mariadb, columns, rows, {});
}

std::string sqlite_key_predicate(const Names& columns, size_t rows) {
  return predicate(DbType::sqlite, columns, rows, {});
}

std::string pg_key_predicate(const Names& columns, size_t rows, const query::CastMap& casts) {
  return predicate(DbType::postgres, columns, rows, casts);
}

std::string key_predicate(records::DbType engine, const Names& columns, size_t rows,
                          const query::CastMap& casts, const HexFlags& hex) {
  return predicate(engine, columns, rows, casts, hex);
}

std::string pg_cast_suffix(std::string_view col_type) {
  // Length and precision are cut off before comparing, so "numeric(10,2)" is matched as "numeric".
  // Without a parenthesis the whole text is kept.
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
  // All integer widths share the widest cast, so the text 70000 converts even for a smallint
  // column.
  if (t == "smallint" || t == "integer" || t == "bigint") return "::bigint";
  if (t == "boolean") return "::boolean";
  if (t == "interval") return "::interval";
  // A zoned value cast to a plain timestamp would lose its offset.
  if (t == "timestamptz" || t == "timestamp with time zone") return "::timestamptz";
  if (t == "timetz" || t == "time with time zone") return "::timetz";
  // The order matters: the zoned types are matched above, and "timestamp" must come before "time",
  // which is a prefix of it.
  if (t.size() >= 9 && t.starts_with("timestamp")) return "::timestamp";
  if (t.starts_with("time")) return "::time";
  return {};
}

// Other characters are dropped, not refused: "utf8-mb4" becomes "utf8mb4". Only a name with
// nothing left throws.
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
  // Text without the quoted separator comes back whole as the user, with an empty host.
  if (at == std::string_view::npos) return {std::string(account), {}};
  // For 'root'@'localhost' the separator is at 5, so the user part is 'root with its opening quote
  // and the host part starts at 8. The loops below strip the outer quotes before doubled ones are
  // reduced.
  std::string_view user = account.substr(0, at);
  std::string_view host = account.substr(at + 3);
  while (!user.empty() && user.front() == '\'') user.remove_prefix(1);
  while (!host.empty() && host.back() == '\'') host.remove_suffix(1);
  return {undouble(user), undouble(host)};
}

}  // namespace quorsql::grid
