/*
 * Sorts declared type names into text, bytes and numbers by looking at the words alone. Where the
 * engine is unknown it searches the whole declaration for substrings; the other tests first cut
 * the name down to its bare word. A change to type_base or declared_type_word therefore shifts the
 * answer of each predicate built on it.
 */
#include "engines/column_types.hpp"

#include <initializer_list>

#include "core/text.hpp"

namespace quorsql::engines {
namespace {

// The words must be given in lower case, as only the declared type is folded. A hit inside a
// longer word counts: "char" is found in "VARCHAR(20)".
bool contains_any(std::string_view col_type, std::initializer_list<std::string_view> words) {
  const std::string lower = core::ascii_lower(col_type);
  for (auto w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

// "VARBINARY(16) CHARACTER SET binary" gives "VARBINARY".
std::string type_base(std::string_view col_type) {
  std::string s = core::ascii_upper(col_type);
  // The cut at "(" cannot shorten a type without arguments: "CHAR COLLATE x" becomes "CHAR" only
  // through this step.
  for (std::string_view tail : {" CHARACTER SET", " COLLATE"})
    if (const size_t at = s.find(tail); at != std::string::npos) s.resize(at);
  return std::string(core::trim_ascii(std::string_view(s).substr(0, s.find('('))));
}

}  // namespace

bool is_text_type(std::string_view col_type) {
  return contains_any(col_type, {"char", "text", "string", "clob", "enum", "set"});
}

bool is_binary_type(std::string_view col_type) {
  return contains_any(col_type, {"blob", "binary", "bytea", "image"});
}

bool is_binary_type(records::DbType engine, std::string_view col_type) {
  const std::string b = type_base(col_type);
  const auto has = [&](std::string_view part) { return b.find(part) != std::string::npos; };
  switch (engine) {
    case records::DbType::postgres:
      return b == "BYTEA";
    case records::DbType::sqlite:
      // SQLite looks for INT, CHAR, CLOB and TEXT ahead of BLOB when it settles a column's
      // affinity, so a name holding BLOB beside one of them is no BLOB column.
      return b.empty() ||
             (has("BLOB") && !has("INT") && !has("CHAR") && !has("CLOB") && !has("TEXT"));
    case records::DbType::mssql:
      return is_one_of(b, {"BINARY", "VARBINARY", "IMAGE", "TIMESTAMP", "ROWVERSION"});
    default:
      return is_one_of(
          b, {"BLOB", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB", "BINARY", "VARBINARY", "VECTOR"});
  }
}

bool holds_bytes_type(std::string_view col_type, bool spatial_bytes) {
  if (is_binary_type(col_type)) return true;
  if (!spatial_bytes) return false;
  static constexpr std::string_view kSpatial[] = {
      "geometry",        "point",        "linestring",         "polygon",       "multipoint",
      "multilinestring", "multipolygon", "geometrycollection", "geomcollection"};
  const std::string t = declared_type_word(col_type);
  for (auto w : kSpatial)
    if (t == w) return true;
  return false;
}

std::string declared_type_word(std::string_view col_type) {
  std::string t = core::ascii_lower(col_type.substr(0, col_type.find('(')));
  // Each word goes with its leading space, so "bigint unsigned zerofill" shrinks to "bigint".
  for (std::string_view word : {" unsigned", " zerofill"})
    for (size_t at; (at = t.find(word)) != std::string::npos;) t.erase(at, word.size());
  return std::string(core::trim_ascii(t));
}

bool is_numeric_column_type(std::string_view col_type) {
  static constexpr std::string_view kWords[] = {
      "int", "dec", "int2", "int4", "int8", "real", "year", "fixed", "money", "float", "bigint",
      "double", "float4", "float8", "serial", "tinyint", "integer", "decimal", "numeric",
      "smallint", "mediumint", "bigserial", "smallserial", "double precision", "smallmoney",
      // SQL Server's result columns name their wire types.
      "int1", "intn", "floatn", "money4", "decimaln", "numericn"};
  // Whole words are compared because a substring test for "int" would also take "interval" and
  // "point".
  const std::string t = declared_type_word(col_type);
  for (auto w : kWords)
    if (t == w) return true;
  return false;
}

}  // namespace quorsql::engines
