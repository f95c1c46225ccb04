/*
 * Carries a column default from one engine to another as plain expression text, with no state kept
 * between calls. source_default_expr rebuilds an SQL expression from the catalog value,
 * translate_default fits it to the mapped column type, and portable_default then keeps only
 * literals and clock or uuid calls. Both portable_default and clock_default classify the call with
 * clock_of and have clock_text spell it for the target. String literals take a separate path:
 * default_literal_value decodes them by the source's rules and requote_default_literal encodes
 * them again.
 */
#include "transfer/default_translation.hpp"

#include "core/text.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

// Looks at the characters and not at their order: -1.5 passes and so does 1-2, while 1e5, a lone
// sign and empty text do not.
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

// The characters of type names such as numeric(10,2), character varying or text[]. Quotes and
// colons are left out on purpose, because without_pg_cast relies on them to recognise a literal.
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
  // For 'a::b' the tail is b', whose quote is no type character, so the literal comes back whole.
  for (char c : tail)
    if (!cast_type_char(c)) return d;
  return core::trim_ascii(d.substr(0, at), " \t\r\n\f\v");
}

// "((0))" -> "0": parentheses around the whole text only.
std::string_view without_outer_parens(std::string_view d) {
  // Each round takes off one pair: ((0)) becomes (0), then 0, which has no parentheses left and is
  // returned.
  for (;;) {
    d = core::trim_ascii(d);
    if (d.size() < 2 || d.front() != '(' || d.back() != ')') return d;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < d.size(); ++i) {
      const char c = d[i];
      // A doubled quote flips the state twice and so changes nothing; a backslashed quote inside a
      // literal does not flip it. Parentheses inside quotes are not counted.
      if (c == '\'' && (i == 0 || !quoted || d[i - 1] != '\\')) quoted = !quoted;
      if (quoted) continue;
      if (c == '(') ++depth;
      // The first parenthesis closes before the end, so the outer two are not a pair: (1)+(2)
      // stays as it is.
      if (c == ')' && --depth == 0 && i + 1 != d.size()) return d;
    }
    d = d.substr(1, d.size() - 2);
  }
}

enum class Clock { none, timestamp, date, time, uuid };

// The current-time functions of every engine this program reads from.
Clock clock_of(std::string_view expr) {
  // Lower case without any white space, so that CURRENT_TIMESTAMP (3) compares equal to
  // current_timestamp(3).
  std::string n;
  for (char c : expr)
    if (!core::is_ascii_space(c)) n += core::ascii_lower(c);
  // PostgreSQL's 'now' cast: ('now'::text)::date, 'now'::timestamp(0) ...
  if (n.find("'now'") != std::string::npos) {
    if (n.ends_with("::date")) return Clock::date;
    // "::time" is also the beginning of "::timestamp", so a time needs the first present and the
    // second absent.
    if (n.find("::time") != std::string::npos && n.find("::timestamp") == std::string::npos)
      return Clock::time;
    return n.find("::timestamp") != std::string::npos ? Clock::timestamp : Clock::none;
  }
  std::string_view name = n;
  if (const size_t open = n.find('('); open != std::string::npos) {
    // A call with something after it, such as now()+1, is a computed value and not a plain clock.
    if (n.back() != ')') return Clock::none;
    // Only a precision may stand inside: now(6), current_timestamp(3).
    for (char c : std::string_view(n).substr(open + 1, n.size() - open - 2))
      if (c < '0' || c > '9') return Clock::none;
    name = std::string_view(n).substr(0, open);
  }
  for (std::string_view w : {"now", "current_timestamp", "localtimestamp", "transaction_timestamp",
                             "statement_timestamp", "clock_timestamp", "getdate", "sysdatetime",
                             "sysdatetimeoffset", "sysdate"})
    if (name == w) return Clock::timestamp;
  for (std::string_view w : {"current_date", "curdate"})
    if (name == w) return Clock::date;
  for (std::string_view w : {"current_time", "curtime", "localtime"})
    if (name == w) return Clock::time;
  // Unlike the clock words, a uuid function counts only with empty parentheses; the bare word uuid
  // is none.
  for (std::string_view w : {"uuid", "gen_random_uuid", "uuid_generate_v4", "newid"})
    if (name == w && n.ends_with("()")) return Clock::uuid;
  return Clock::none;
}

std::optional<std::string> clock_text(Clock clock, std::string_view target_type,
                                      records::DbType target) {
  using records::DbType;
  // The column's type outranks the function: now() on a DATE column becomes the target's current
  // date. The uuid case returns before that adjustment.
  const std::string base = base_type_upper(target_type);
  if (clock == Clock::uuid) {
    if (target == DbType::postgres) return "gen_random_uuid()";
    if (target == DbType::mariadb) return "uuid()";
    // MySQL takes a function as a default only in parentheses, apart from CURRENT_TIMESTAMP and
    // its synonyms; MariaDB takes it bare.
    if (target == DbType::mysql) return "(uuid())";
    if (target == DbType::mssql) return "newid()";
    return std::nullopt;
  }
  if (base == "DATE") clock = Clock::date;
  if (base == "TIME") clock = Clock::time;
  switch (clock) {
    case Clock::date:
      if (target == DbType::mariadb) return std::string("curdate()");
      if (target == DbType::mysql) return std::string("(curdate())");
      if (target == DbType::mssql) return std::string("(CONVERT(date, GETDATE()))");
      return std::string("CURRENT_DATE");
    case Clock::time:
      if (target == DbType::mariadb) return std::string("curtime()");
      if (target == DbType::mysql) return std::string("(curtime())");
      if (target == DbType::mssql) return std::string("(CONVERT(time, GETDATE()))");
      // In PostgreSQL LOCALTIME has no time zone, whereas CURRENT_TIME carries one.
      if (target == DbType::postgres) return std::string("LOCALTIME");
      return std::string("CURRENT_TIME");
    default: {
      // MySQL wants the column's own fractional digits on the function.
      const auto args = target == DbType::mysql ? type_args(target_type) : std::vector<uint32_t>{};
      // DATETIME(6) gives CURRENT_TIMESTAMP(6). For targets other than MySQL the list is empty and
      // the bare word is used.
      if (!args.empty() && args[0] > 0) return "CURRENT_TIMESTAMP(" + std::to_string(args[0]) + ")";
      return std::string("CURRENT_TIMESTAMP");
    }
  }
}

// b'0101' -> "5"; none when it is not a bit literal of at most 64 digits.
std::optional<std::string> bit_literal_number(std::string_view d) {
  if (d.size() < 3 || (d[0] != 'b' && d[0] != 'B') || d[1] != '\'' || d.back() != '\'')
    return std::nullopt;
  const std::string_view bits = d.substr(2, d.size() - 3);
  // A 65th digit would push the highest bit out of the 64-bit value.
  if (bits.size() > 64) return std::nullopt;
  uint64_t v = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') return std::nullopt;
    // For 0101 the value runs 0, 1, 2, 5; with no digits at all it stays 0.
    v = v << 1 | static_cast<uint64_t>(c - '0');
  }
  return std::to_string(v);
}

// One whole string literal: quotes inside only doubled or backslashed.
bool is_one_string_literal(std::string_view d) {
  if (d.size() < 2 || d.front() != '\'' || d.back() != '\'') return false;
  for (size_t i = 1; i + 1 < d.size(); ++i) {
    if (d[i] == '\\') {
      ++i;
    } else if (d[i] == '\'') {
      // The closing quote cannot be the second half of a pair, so 'a'' is refused.
      if (i + 2 >= d.size() || d[i + 1] != '\'') return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> clock_default(std::string_view expr, std::string_view target_type,
                                         records::DbType target) {
  // Takes the expression before translate_default, which cuts the last cast for targets other than
  // PostgreSQL: ('now'::text)::date would become ('now'::text), and clock_of finds no clock in
  // that.
  const Clock clock = clock_of(without_outer_parens(expr));
  if (clock == Clock::none) return std::nullopt;
  return clock_text(clock, target_type, target);
}

std::optional<std::string> portable_default(std::string_view expr, std::string_view target_type,
                                            records::DbType target) {
  std::string_view d = without_outer_parens(expr);
  if (d.empty()) return std::nullopt;
  // A recognised call is settled here even when the target has no spelling for it: newid() for
  // SQLite gives none.
  if (clock_of(d) != Clock::none) return clock_default(d, target_type, target);
  // The rest must be a literal before the N goes, so N'abc' loses its prefix and NULL keeps its
  // first letter.
  if ((d.front() == 'N' || d.front() == 'n') && is_one_string_literal(d.substr(1)))
    d.remove_prefix(1);
  if (is_one_string_literal(d)) return std::string(d);
  if (auto n = bit_literal_number(d)) {
    if (records::is_mysql_family(target)) return std::string(d);
    return n;
  }
  const std::string u = core::ascii_upper(d);
  if (u == "NULL" || u == "TRUE" || u == "FALSE") return u;
  if (is_number_text(d) && core::parse_double(d)) return std::string(d);
  return std::nullopt;
}

std::string base_type_upper(std::string_view type) {
  const std::string up = core::ascii_upper(core::trim_ascii(type));
  // Without a parenthesis find gives npos and the whole name stays. The second trim serves
  // "varchar (20)", which leaves a blank before the cut.
  return std::string(core::trim_ascii(std::string_view(up).substr(0, up.find('('))));
}

std::optional<std::string> source_default_expr(const records::ColumnInfo& column,
                                               records::DbType source) {
  if (!column.default_value) return std::nullopt;
  const std::string d(core::trim_ascii(*column.default_value));
  if (!records::is_mysql_family(source)) return d;
  // An empty catalog value is a default of empty text, unlike the absent value above, which means
  // no default.
  if (d.empty()) return std::string("''");
  if (d.front() == '\'') return d;
  // MySQL puts DEFAULT_GENERATED in the extra column for expression defaults, so this text is
  // already SQL and must not be quoted.
  if (column.extra && core::icontains_ascii(*column.extra, "default_generated")) return d;
  const std::string u = core::ascii_upper(d);
  if (u == "NULL" || u == "TRUE" || u == "FALSE") return d;
  if (is_number_text(d)) return d;
  if (d.front() == '(') return d;
  for (std::string_view word :
       {"CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_USER", "LOCALTIME",
        "UTC_TIMESTAMP", "NOW(", "UUID(", "B'", "CURDATE(", "CURTIME(", "SYSDATE("})
    if (u.starts_with(word)) return d;
  // What is left is text reported without quotes: it's becomes 'it''s'.
  return "'" + core::doubled(d, '\'') + "'";
}

std::optional<std::string> translate_default(std::string_view expr, std::string_view target_type,
                                             records::DbType target) {
  std::string_view d = core::trim_ascii(expr);
  // The :: cast is PostgreSQL syntax, so it stays only when PostgreSQL is the target.
  if (target != records::DbType::postgres) d = without_pg_cast(d);
  // Tested ahead of the column type, since the boolean branch below would drop NULL as not
  // boolean.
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
  // On a BOOLEAN column b'1' becomes TRUE and 'abc' leaves the column without a default.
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
  // Serves booleans mapped to integers. The base name is compared, so TINYINT(1) is included.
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
  // Blanks that stood inside the quotes go as well, so ' 1 ' reads as 1.
  t = core::trim_ascii(t);
  const std::string u = core::ascii_upper(t);
  if (u == "T" || u == "ON" || u == "YES" || u == "TRUE") return BoolLiteral::true_value;
  if (u == "F" || u == "NO" || u == "OFF" || u == "FALSE") return BoolLiteral::false_value;
  const auto n = core::parse_double(t);
  if (!n) return BoolLiteral::not_boolean;
  // Any number other than zero counts as true, 2 and 0.5 included.
  return *n == 0 ? BoolLiteral::false_value : BoolLiteral::true_value;
}

std::string requote_default_literal(std::string_view expr, records::DbType source,
                                    records::DbType destination) {
  const auto raw = default_literal_value(expr, source);
  if (!raw) return std::string(expr);
  // Quotes doubled and backslashes escaped: the form MariaDB itself reports.
  if (records::is_mysql_family(destination))
    return "'" + core::doubled(core::doubled(*raw, '\\'), '\'') + "'";
  // Outside the MySQL family the backslash is an ordinary character here, so the value a\b is
  // written 'a\b'.
  return "'" + core::doubled(*raw, '\'') + "'";
}

std::optional<std::string> default_literal_value(std::string_view expr, records::DbType source) {
  const std::string_view e = core::trim_ascii(expr);
  // Quotes at both ends make only a candidate: 'a' || 'b' gets past this test and is refused in
  // the loop at the quote after a.
  if (e.size() < 2 || e.front() != '\'' || e.back() != '\'') return std::nullopt;
  const bool backslash = records::is_mysql_family(source);
  std::string raw;
  for (size_t i = 1; i + 1 < e.size(); ++i) {
    const char c = e[i];
    // The bound keeps the closing quote from being taken as the escaped character; a backslash
    // right before it is added as itself.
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
          // Covers the escaped quote and the escaped backslash, which stand for themselves.
          raw += n;
          break;
      }
    } else if (c == '\'') {
      // Only a doubled quote can stand inside; anything else is not one literal.
      if (i + 2 >= e.size() || e[i + 1] != '\'') return std::nullopt;
      raw += '\'';
      // Steps over the second quote of the pair, which would otherwise be read as a new one.
      ++i;
    } else {
      raw += c;
    }
  }
  return raw;
}

}  // namespace quorsql::transfer
