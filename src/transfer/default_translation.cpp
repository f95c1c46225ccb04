#include "transfer/default_translation.hpp"

#include "core/text.hpp"

namespace quorsql::transfer {
namespace {

bool is_number_text(std::string_view s) {
  bool digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '+' && c != '-' && c != '.')
      return false;
  }
  return digit;
}

bool cast_type_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '_' || c == '(' || c == ')' || c == '[' || c == ']' || c == ',';
}

// 'abc'::character varying -> 'abc'; a "::" inside a literal stays.
std::string_view without_pg_cast(std::string_view d) {
  const size_t at = d.rfind("::");
  if (at == std::string_view::npos) return d;
  const std::string_view tail = d.substr(at + 2);
  if (tail.empty()) return d;
  for (char c : tail)
    if (!cast_type_char(c)) return d;
  return core::trim_ascii(d.substr(0, at), " \t\r\n\f\v");
}

}  // namespace

std::string base_type_upper(std::string_view type) {
  const std::string up = core::ascii_upper(core::trim_ascii(type));
  return std::string(core::trim_ascii(std::string_view(up).substr(0, up.find('('))));
}

std::optional<std::string> source_default_expr(const records::ColumnInfo& column,
                                               records::DbType source) {
  if (!column.default_value) return std::nullopt;
  const std::string d(core::trim_ascii(*column.default_value));
  if (!records::is_mysql_family(source)) return d;
  if (d.empty()) return std::string("''");
  if (d.front() == '\'') return d;
  if (column.extra && core::icontains_ascii(*column.extra, "default_generated")) return d;
  const std::string u = core::ascii_upper(d);
  if (u == "NULL" || u == "TRUE" || u == "FALSE") return d;
  if (is_number_text(d)) return d;
  if (d.front() == '(') return d;
  for (std::string_view word : {"CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_USER",
                                "LOCALTIME", "UTC_TIMESTAMP", "NOW(", "UUID(", "B'"})
    if (u.starts_with(word)) return d;
  return "'" + core::doubled(d, '\'') + "'";
}

std::optional<std::string> translate_default(std::string_view expr, std::string_view target_type,
                                             records::DbType target) {
  std::string_view d = core::trim_ascii(expr);
  if (target != records::DbType::postgres) d = without_pg_cast(d);
  if (core::iequals_ascii(d, "null")) return std::string("NULL");
  // MariaDB reports current_timestamp(); only the MySQL family accepts the
  // empty parentheses.
  if (!records::is_mysql_family(target) && d.ends_with("()")) {
    const std::string word = core::ascii_upper(d.substr(0, d.size() - 2));
    for (std::string_view bare :
         {"CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME", "LOCALTIME", "LOCALTIMESTAMP"})
      if (word == bare) return word;
  }
  const std::string b = base_type_upper(target_type);
  if (b == "BIT" || b == "BOOL" || b == "BOOLEAN") {
    const bool bit = b == "BIT";
    switch (parse_bool_literal(d)) {
      case BoolLiteral::true_value:
        return std::string(bit ? "1" : "TRUE");
      case BoolLiteral::false_value:
        return std::string(bit ? "0" : "FALSE");
      case BoolLiteral::not_boolean:
        return std::nullopt;
    }
  }
  if (b == "TINYINT" || b == "SMALLINT" || b == "MEDIUMINT" || b == "INT" || b == "INTEGER" ||
      b == "BIGINT") {
    if (core::iequals_ascii(d, "true")) return std::string("1");
    if (core::iequals_ascii(d, "false")) return std::string("0");
  }
  return std::string(d);
}

BoolLiteral parse_bool_literal(std::string_view text) {
  std::string_view t = core::trim_ascii(text);
  while (!t.empty() && (t.front() == 'b' || t.front() == 'B')) t.remove_prefix(1);
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  t = core::trim_ascii(t);
  const std::string u = core::ascii_upper(t);
  if (u == "T" || u == "ON" || u == "YES" || u == "TRUE") return BoolLiteral::true_value;
  if (u == "F" || u == "NO" || u == "OFF" || u == "FALSE") return BoolLiteral::false_value;
  const auto n = core::parse_double(t);
  if (!n) return BoolLiteral::not_boolean;
  return *n == 0 ? BoolLiteral::false_value : BoolLiteral::true_value;
}

std::string requote_default_literal(std::string_view expr, records::DbType source,
                                    records::DbType destination) {
  const std::string_view e = core::trim_ascii(expr);
  if (e.size() < 2 || e.front() != '\'' || e.back() != '\'') return std::string(expr);
  const bool backslash = records::is_mysql_family(source);
  std::string raw;
  for (size_t i = 1; i + 1 < e.size(); ++i) {
    const char c = e[i];
    if (backslash && c == '\\' && i + 2 < e.size()) {
      const char n = e[++i];
      switch (n) {
        case 'n':
          raw += '\n';
          break;
        case 't':
          raw += '\t';
          break;
        case 'r':
          raw += '\r';
          break;
        case '0':
          raw += '\0';
          break;
        case 'Z':
          raw += '\x1a';
          break;
        case 'b':
          raw += '\b';
          break;
        default:
          raw += n;
          break;
      }
    } else if (c == '\'') {
      // Only a doubled quote can stand inside; anything else is not one literal.
      if (i + 2 >= e.size() || e[i + 1] != '\'') return std::string(expr);
      raw += '\'';
      ++i;
    } else {
      raw += c;
    }
  }
  // Quotes doubled and backslashes escaped: the form MariaDB itself reports.
  if (records::is_mysql_family(destination))
    return "'" + core::doubled(core::doubled(raw, '\\'), '\'') + "'";
  return "'" + core::doubled(raw, '\'') + "'";
}

}  // namespace quorsql::transfer
