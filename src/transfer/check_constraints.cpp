/*
 * Reads the CHECK constraints of a table from its engine's catalog and decides which of them a
 * destination table can carry. table_check_constraints() answers them in one form for every
 * engine, and checks_for_destination() passes them through unchanged between engines of one SQL or
 * hands them to portable_check(). That one splits the expression into tokens and writes it again
 * in the target's quoting, and gives none for anything it cannot carry over with the same meaning;
 * such a check becomes a note. The rules of a PostgreSQL domain are turned into checks of the
 * column that uses it.
 */
#include "transfer/check_constraints.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/column_types.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_bind.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;

// Bytes from 0x80 up count as word characters, so a UTF-8 name stays in one piece. Digits count
// too, which is why tokens_of() tests for a number before it tests for a word.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The index of the ")" that closes the "(" at `open`, quotes skipped;
// none when it is not closed.
std::optional<size_t> closing_paren(std::string_view s, size_t open) {
  int depth = 0;
  char quote = 0;
  for (size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    // A doubled quote needs no case of its own: in 'it''s' the second quote closes the string and
    // the third opens it again at once.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '(') ++depth;
    // For "((a) > 1)" the depth goes 1, 2, 1, 0, and the index of the last parenthesis is
    // answered.
    if (c == ')' && --depth == 0) return i;
  }
  return std::nullopt;
}

// "(x)" -> "x" once, when the parentheses hold the whole text.
std::string_view without_one_paren_pair(std::string_view s) {
  s = core::trim_ascii(s);
  // In "(a) OR (b)" the first parenthesis closes at index 2 and not at the end, so the text is
  // left whole. The result is a view into the caller's text and must not outlive it.
  if (s.size() < 2 || s.front() != '(' || closing_paren(s, 0) != s.size() - 1) return s;
  return core::trim_ascii(s.substr(1, s.size() - 2));
}

// A `word` is unquoted and may be a keyword, a column or a function; an `identifier` was quoted
// and is never taken for a keyword.
enum class Kind { word, identifier, string, number, op, open, close, comma, cast };

// For the string 'it''s' `text` keeps the source's form with its quotes, and `value` holds it's.
// `value` is empty for the other kinds.
struct Token {
  Kind kind;
  std::string text;   // an identifier without its quotes
  std::string value;  // a string's characters, its quotes taken off
};

// The source's tokens; none when the text holds something this reader
// does not take apart (a quote left open, an unknown character).
std::optional<std::vector<Token>> tokens_of(std::string_view s, DbType source) {
  std::vector<Token> out;
  const bool mysql = records::is_mysql_family(source);
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (core::is_ascii_space(c)) {
      ++i;
      continue;
    }
    // Reads from the opening quote at `i` up to `close`, taking a doubled closing character as
    // one, and moves `i` past it. It answers false for a text that is not closed, and `i` then
    // stays where it was.
    const auto quoted = [&](char close, Kind kind, bool keep_quotes) -> bool {
      std::string text;
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= s.size()) return false;
        if (s[j] == close) {
          if (j + 1 < s.size() && s[j + 1] == close) {
            text += close;
            ++j;
            continue;
          }
          break;
        }
        // A backslash inside a MySQL string means another reading of it.
        if (mysql && kind == Kind::string && s[j] == '\\') return false;
        text += s[j];
      }
      out.push_back({kind, keep_quotes ? std::string(s.substr(i, j + 1 - i)) : text,
                     kind == Kind::string ? text : std::string()});
      i = j + 1;
      return true;
    };
    bool ok = true;
    if (c == '\'') {
      ok = quoted('\'', Kind::string, true);
    } else if (c == '`' && mysql) {
      ok = quoted('`', Kind::identifier, false);
    } else if (c == '"') {
      // MySQL reads a double-quoted text as a string.
      ok = mysql ? false : quoted('"', Kind::identifier, false);
    } else if (c == '[' && (source == DbType::mssql || source == DbType::sqlite)) {
      // On the other engines "[" is no quote. It falls through to the operator table, is not found
      // there, and the whole text gives none.
      ok = quoted(']', Kind::identifier, false);
    } else if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
      out.push_back({Kind::number, std::string(s.substr(i, j - i)), {}});
      i = j;
    } else if (word_char(c)) {
      size_t j = i;
      while (j < s.size() && word_char(s[j])) ++j;
      out.push_back({Kind::word, std::string(s.substr(i, j - i)), {}});
      i = j;
    } else if (c == '(' || c == ')' || c == ',') {
      out.push_back({c == '(' ? Kind::open : c == ')' ? Kind::close : Kind::comma, {c}, {}});
      ++i;
    } else if (s.substr(i, 2) == "::") {
      out.push_back({Kind::cast, "::", {}});
      i += 2;
    } else {
      // The two-character operators stand first, because the first match wins: with "<" ahead of
      // it, "<=" would be read as two tokens.
      static constexpr std::string_view kOperators[] = {"<>", "!=", "<=", ">=", "=", "<",
                                                        ">",  "+",  "-",  "*",  "/", "%"};
      const auto op = std::find_if(std::begin(kOperators), std::end(kOperators),
                                   [&](std::string_view o) { return s.substr(i, o.size()) == o; });
      // A dot is not in the table, so a qualified name such as t.a ends here, and so do operators
      // such as "~" and "|".
      if (op == std::end(kOperators)) return std::nullopt;
      // Both spellings of "not equal" become "<>", the standard one.
      out.push_back({Kind::op, *op == "!=" ? std::string("<>") : std::string(*op), {}});
      i += op->size();
    }
    if (!ok) return std::nullopt;
  }
  return out;
}

// These words go to the destination as they are, in capitals. Any other unquoted word has to be a
// column's name, or portable_check() gives up the check.
bool is_keyword(std::string_view w) {
  for (std::string_view k :
       {"AND", "OR", "NOT", "IN", "BETWEEN", "IS", "NULL", "TRUE", "FALSE", "LIKE"})
    if (core::iequals_ascii(w, k)) return true;
  return false;
}

bool is_literal(const Token& t) { return t.kind == Kind::string || t.kind == Kind::number; }

// A cast of a literal ('a'::text, (0)::numeric) says nothing another
// engine needs: it is left out. Answers whether `out` ends with one.
bool ends_with_literal(const std::vector<Token>& out) {
  // Three shapes count: 'a', (0) and (-1). A cast after anything else, such as a column, could
  // change how it compares and is not dropped.
  if (!out.empty() && is_literal(out.back())) return true;
  const size_t n = out.size();
  if (n >= 3 && out[n - 1].kind == Kind::close && is_literal(out[n - 2]) &&
      out[n - 3].kind == Kind::open)
    return true;
  // The sign and its number are kept as two tokens, so (-1) is four tokens long.
  return n >= 4 && out[n - 1].kind == Kind::close && is_literal(out[n - 2]) &&
         out[n - 3].text == "-" && out[n - 4].kind == Kind::open;
}

// Past "::": the type's words and an optional "(n[, m])". Answers the
// index after it, none when it is no plain type.
std::optional<size_t> skip_cast_type(const std::vector<Token>& t, size_t i) {
  // For 'a'::character varying(20) the type starts at index 2: the words end at 4, the closing
  // parenthesis is at 6, and the answer is 7. A keyword ends the words, so the AND after 'a'::text
  // is not taken for a part of the type.
  size_t j = i;
  while (j < t.size() && t[j].kind == Kind::word && !is_keyword(t[j].text)) ++j;
  // A type name in quotes gives none here, since its token is no plain word.
  if (j == i) return std::nullopt;
  if (j < t.size() && t[j].kind == Kind::open) {
    size_t k = j + 1;
    while (k < t.size() && (t[k].kind == Kind::number || t[k].kind == Kind::comma)) ++k;
    if (k >= t.size() || t[k].kind != Kind::close) return std::nullopt;
    j = k + 1;
  }
  return j;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // No space is set before ")" and "," or after "(", so the parts IN ( 1 , 2 ) come out as "IN
    // (1, 2)".
    const bool tight = i == 0 || p == ")" || p == "," || parts[i - 1] == "(";
    if (!tight) out += ' ';
    out += p;
  }
  return out;
}

bool in_list_ci(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return core::iequals_ascii(n, name); });
}

// The same test in the words of an engine outside the family.
std::optional<std::string> json_check_text(std::string_view column, DbType target) {
  // The column's name is quoted for the target, as the text goes straight into the new check.
  const std::string c = engines::quote_ident(target, column);
  switch (target) {
    case DbType::postgres:
      // The cast refuses what is no JSON; NULL passes as in MariaDB.
      return c + " IS NULL OR (" + c + ")::json IS NOT NULL";
    case DbType::sqlite:
      // SQLite's json_valid(NULL) is 0.
      return c + " IS NULL OR json_valid(" + c + ")";
    case DbType::mssql:
      // ISJSON of NULL is NULL, and a check that is not false passes, so NULL needs no test of its
      // own here.
      return "ISJSON(" + c + ") = 1";
    default:
      return std::nullopt;
  }
}

// Whether a column of this type compares as a number on `engine`: SQLite
// by the affinity of the declared type, the others by its type word.
bool compares_as_number(DbType engine, std::string_view type) {
  // SQLite compares by affinity, which follows from the declared type's text, so the type word
  // alone would not tell.
  if (engine == DbType::sqlite) {
    const auto a = engines::sqlite::column_affinity(type);
    return a == engines::sqlite::Affinity::integer || a == engines::sqlite::Affinity::real ||
           a == engines::sqlite::Affinity::numeric;
  }
  // In PostgreSQL the same word names a string of bits, so this answer is tied to SQL Server.
  if (engine == DbType::mssql && engines::declared_type_word(type) == "bit") return true;
  return engines::is_numeric_column_type(type);
}

// A quoted name spelled like the keyword does not match, as its kind is identifier.
bool is_word(const Token& t, std::string_view w) {
  return t.kind == Kind::word && core::iequals_ascii(t.text, w);
}

// The token at `at` is a number, or a minus sign before one.
bool number_at(const std::vector<Token>& t, size_t at) {
  if (at < t.size() && t[at].kind == Kind::op && t[at].text == "-") ++at;
  return at < t.size() && t[at].kind == Kind::number;
}

// Whether the operand at `i` takes part in a comparison or a sum: an
// operator beside it, or BETWEEN or IN after it.
bool compared(const std::vector<Token>& t, size_t i) {
  // An operand followed by IS NULL or LIKE does not count as compared, unless an operator stands
  // before it.
  if (i > 0 && t[i - 1].kind == Kind::op) return true;
  size_t j = i + 1;
  // Steps over NOT, so that "c NOT IN (1, 2)" is seen like "c IN (1, 2)".
  if (j < t.size() && is_word(t[j], "NOT")) ++j;
  return j < t.size() && (t[j].kind == Kind::op || is_word(t[j], "BETWEEN") || is_word(t[j], "IN"));
}

// Whether the operand at `i` is compared with (or added to) a number
// literal: "c > 5", "5 <= c", "c BETWEEN 1 AND 2", "c IN (1, 2)".
bool meets_number(const std::vector<Token>& t, size_t i) {
  // In "5 <= c" the column is at index 2, the operator at 1 and the number at 0.
  if (i >= 2 && t[i - 1].kind == Kind::op && t[i - 2].kind == Kind::number) return true;
  size_t j = i + 1;
  if (j < t.size() && t[j].kind == Kind::op) return number_at(t, j + 1);
  if (j < t.size() && is_word(t[j], "NOT")) ++j;
  if (j < t.size() && is_word(t[j], "BETWEEN")) return number_at(t, j + 1);
  // One number anywhere in the list is enough. The scan starts behind the opening parenthesis and
  // stops at the first closing one.
  if (j + 1 < t.size() && is_word(t[j], "IN") && t[j + 1].kind == Kind::open)
    for (size_t k = j + 2; k < t.size() && t[k].kind != Kind::close; ++k)
      if (number_at(t, k)) return true;
  return false;
}

// Whether the check compares `column` as the destination will: a column
// whose values compare as numbers on one end and as text on the other
// (PostgreSQL's numeric arriving as SQLite's TEXT) holds other rows there,
// and a text compared with a number reads differently on every engine
// (SQLite compares it as text, the MySQL family as a number, PostgreSQL
// refuses it).
bool compares_alike(const std::vector<Token>& t, size_t i, const records::ColumnInfo& column,
                    DbType source, DbType target) {
  // A PostgreSQL boolean meets only TRUE and FALSE, which the MySQL family
  // and SQLite read as the 1 and 0 they keep it as.
  const std::string word = engines::declared_type_word(column.col_type);
  if (source == DbType::postgres && target != DbType::mssql &&
      (word == "boolean" || word == "bool"))
    return true;
  const bool number_before = compares_as_number(source, column.col_type);
  // The type the column will have on the destination comes from the same mapping the transfer
  // uses, so both ends are judged by their own column type.
  const bool number_after =
      compares_as_number(target, transfer_map_type(source, target, column.col_type));
  // When one end compares numbers and the other text, the check survives only where the column's
  // value is not compared, as in "c IS NOT NULL".
  if (number_before != number_after) return !compared(t, i);
  // Numbers on both ends agree. Text on both ends agrees as long as no number literal is set
  // against it.
  return number_before || !meets_number(t, i);
}

}  // namespace

// Recognizes the one check json_valid(c) in the MySQL family and answers the name c, without its
// quotes.
std::optional<std::string> json_valid_column(std::string_view expression, DbType source) {
  if (!records::is_mysql_family(source)) return std::nullopt;
  const auto t = tokens_of(expression, source);
  // The count is tested first, so the four indexed tokens exist. A longer expression, such as
  // json_valid(c) AND c <> '', is not this form.
  if (!t || t->size() != 4 || !core::iequals_ascii((*t)[0].text, "json_valid") ||
      (*t)[0].kind != Kind::word || (*t)[1].kind != Kind::open || (*t)[3].kind != Kind::close ||
      ((*t)[2].kind != Kind::identifier && (*t)[2].kind != Kind::word))
    return std::nullopt;
  return (*t)[2].text;
}

std::optional<std::string> portable_check(std::string_view expression, DbType source, DbType target,
                                          const std::vector<records::ColumnInfo>& columns) {
  // Handled ahead of the general path, which refuses every function call and would lose this
  // check.
  if (const auto json = json_valid_column(expression, source)) {
    for (const auto& c : columns)
      if (core::iequals_ascii(c.name, *json)) return json_check_text(c.name, target);
    return std::nullopt;
  }
  const auto tokens = tokens_of(expression, source);
  if (!tokens || tokens->empty()) return std::nullopt;
  // `kept` holds the source tokens already taken, for looking back at what stands before a cast or
  // a minus sign; `parts` holds their text for the target. A dropped cast enters neither.
  std::vector<Token> kept;
  std::vector<std::string> parts;
  const auto column_named = [&](std::string_view name) -> const records::ColumnInfo* {
    for (const auto& c : columns)
      if (core::iequals_ascii(c.name, name)) return &c;
    return nullptr;
  };
  int depth = 0;
  for (size_t i = 0; i < tokens->size(); ++i) {
    const Token& t = (*tokens)[i];
    switch (t.kind) {
      case Kind::cast: {
        const auto next = skip_cast_type(*tokens, i + 1);
        if (!next || !ends_with_literal(kept)) return std::nullopt;
        // The loop's own step then lands behind the type: for 'a'::text the cast is at 1, the next
        // index is 3, `i` becomes 2 and the loop goes on at 3. As the literal is still last in
        // `kept`, a second cast after it is dropped too.
        i = *next - 1;
        continue;
      }
      case Kind::word:
        if (is_keyword(t.text)) {
          parts.push_back(core::ascii_upper(t.text));
          break;
        }
        [[fallthrough]];
      case Kind::identifier: {
        const auto* c = column_named(t.text);
        // A name followed by "(" is a function, which the target may lack.
        const bool call = i + 1 < tokens->size() && (*tokens)[i + 1].kind == Kind::open;
        // One operand that cannot go over refuses the whole check, since an expression with a part
        // left out would accept or refuse other rows.
        if (c == nullptr || call || !compares_alike(*tokens, i, *c, source, target))
          return std::nullopt;
        // The spelling is taken from the column list and not from the expression, because a quoted
        // name may be case-sensitive on the target.
        parts.push_back(engines::quote_ident(target, c->name));
        break;
      }
      case Kind::open:
        ++depth;
        parts.push_back(t.text);
        break;
      case Kind::close:
        // Catches "a) OR (b", which has as many closing as opening parentheses but would end the
        // CHECK's own pair early.
        if (--depth < 0) return std::nullopt;
        parts.push_back(t.text);
        break;
      default: {
        // A minus sign before a number is written with it: "-1".
        const bool unary =
            t.text == "-" && (kept.empty() || kept.back().kind == Kind::op ||
                              kept.back().kind == Kind::open || kept.back().kind == Kind::comma ||
                              (kept.back().kind == Kind::word && is_keyword(kept.back().text)));
        // The MySQL family reads a backslash in a string as an escape, which
        // the other engines' strings do not have.
        if (t.kind == Kind::string && records::is_mysql_family(target) &&
            !records::is_mysql_family(source)) {
          // Built from the characters without their quotes, so the target's own escaping is
          // applied once.
          parts.push_back(engines::mysql_quote_literal(t.value));
          break;
        }
        if (unary && i + 1 < tokens->size() && (*tokens)[i + 1].kind == Kind::number) {
          kept.push_back(t);
          // For "a > -1" the sign follows an operator and is written as "-1"; in "a - 1" it
          // follows a column and stays an operator. The number is taken here with its sign, so the
          // loop must not reach it again, and both tokens are entered in `kept` by hand.
          parts.push_back("-" + (*tokens)[++i].text);
          kept.push_back((*tokens)[i]);
          continue;
        }
        parts.push_back(t.text);
        break;
      }
    }
    kept.push_back(t);
  }
  if (depth != 0) return std::nullopt;
  return joined(parts);
}

// Each check ends either in `kept`, ready for the destination, or in `notes` with its original
// expression, so none is lost without a word.
CheckOutcome checks_for_destination(const std::vector<CheckConstraint>& checks, DbType source,
                                    DbType target,
                                    const std::vector<records::ColumnInfo>& columns) {
  CheckOutcome out;
  // Between such engines the expression is not read at all and goes over as it stands, functions
  // included.
  const bool one_sql =
      source == target || (records::is_mysql_family(source) && records::is_mysql_family(target));
  std::vector<std::string> names;
  for (const auto& c : checks) {
    CheckConstraint k = c;
    // The source does not vouch that its rows meet such a check, so copied rows could fail it on
    // the destination.
    if (c.not_valid) {
      out.notes.push_back(
          fmt::format("checkDropped: {}: CHECK ({}) NOT VALID", c.name, c.expression));
      continue;
    }
    if (!one_sql) {
      const auto e = portable_check(c.expression, source, target, columns);
      if (!e) {
        out.notes.push_back(
            fmt::format("checkDropped: {}: CHECK ({})", c.column.value_or(c.name), c.expression));
        continue;
      }
      k.expression = *e;
      // Outside the MySQL family the check is carried as one of the table, with no column of its
      // own.
      if (!records::is_mysql_family(target)) k.column.reset();
    }
    // Names of one table's checks stay apart on engines that want them so.
    if (!k.column && in_list_ci(names, k.name)) k.name += "_" + std::to_string(names.size());
    // Entered after a possible suffix, so later checks are held against the final names. The
    // suffix is the count of names so far: with one name held, a second "chk" becomes "chk_1".
    names.push_back(k.name);
    out.kept.push_back(std::move(k));
  }
  return out;
}

// SQLite has no catalog of checks, so they are read out of the CREATE TABLE text. For table t, "(a
// INT CHECK (a > 0), CONSTRAINT pos CHECK (b > 0))" gives t_check1 with "a > 0" and pos with "b >
// 0".
std::vector<CheckConstraint> sqlite_check_constraints(std::string_view sql,
                                                      std::string_view table) {
  std::vector<CheckConstraint> out;
  // The last two words or names seen in the current definition, for
  // "CONSTRAINT name CHECK".
  std::vector<std::string> words;
  size_t unnamed = 0;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // Quoted text is consumed whole here, so a CHECK or a parenthesis inside it is not taken for
      // syntax.
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      std::string text;
      for (; j < sql.size(); ++j) {
        if (sql[j] == close) {
          // A name in square brackets has no doubled form and ends at its first "]".
          if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
            text += close;
            ++j;
            continue;
          }
          break;
        }
        text += sql[j];
      }
      // A text in single quotes is a value and not a name, so it stays out of the words.
      if (c != '\'') words.push_back(text);
      i = j + 1;
      continue;
    }
    if (sql.substr(i, 2) == "--") {
      // Skipped before words are read, so a CHECK inside a comment makes no constraint. A comment
      // that is not closed runs to the end of the text.
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end;
      continue;
    }
    if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
      continue;
    }
    if (word_char(c)) {
      size_t j = i;
      while (j < sql.size() && word_char(sql[j])) ++j;
      const std::string_view w = sql.substr(i, j - i);
      i = j;
      if (!core::iequals_ascii(w, "CHECK")) {
        words.emplace_back(w);
        continue;
      }
      while (i < sql.size() && core::is_ascii_space(sql[i])) ++i;
      // Without a parenthesis after it the word is no constraint, and reading goes on from here.
      if (i >= sql.size() || sql[i] != '(') continue;
      const auto close = closing_paren(sql, i);
      if (!close) break;
      const size_t k = *close;
      CheckConstraint check;
      check.expression = std::string(core::trim_ascii(sql.substr(i + 1, k - i - 1)));
      // The name is trusted only directly after CONSTRAINT. The words are never trimmed to two,
      // but only the last two are looked at.
      const size_t n = words.size();
      if (n >= 2 && core::iequals_ascii(words[n - 2], "CONSTRAINT"))
        check.name = words[n - 1];
      else
        check.name = fmt::format("{}_check{}", table, ++unnamed);
      out.push_back(std::move(check));
      // Otherwise a second CHECK right behind this one would take over its name.
      words.clear();
      // Goes on behind the closing parenthesis, so the expression's own words are not scanned as a
      // definition.
      i = k + 1;
      continue;
    }
    // A comma or an opening parenthesis starts something new, so words before it cannot name a
    // later check. Those inside a type such as DECIMAL(10, 2) clear too, which costs nothing, as
    // CONSTRAINT and its name stand right before CHECK.
    if (c == ',' || c == '(') words.clear();
    ++i;
  }
  return out;
}

// A domain's check calls the tested value VALUE; as a check of a column it has to name the column.
// On column price, "VALUE > 0" becomes the quoted price followed by "> 0".
std::string domain_check_for_column(std::string_view expression, std::string_view column) {
  std::string out;
  for (size_t i = 0; i < expression.size();) {
    const char c = expression[i];
    if (c == '\'' || c == '"') {
      const size_t end = expression.find(c, i + 1);
      // Quoted text is copied unchanged, so the string 'VALUE' stays. A doubled quote is copied as
      // two runs side by side, and without a closing quote the rest is copied.
      const size_t stop = end == std::string_view::npos ? expression.size() : end + 1;
      out += expression.substr(i, stop - i);
      i = stop;
      continue;
    }
    if (word_char(c)) {
      size_t j = i;
      while (j < expression.size() && word_char(expression[j])) ++j;
      const std::string_view w = expression.substr(i, j - i);
      // Whole words are compared, so names such as VALUE2 or MY_VALUE are left alone.
      out += core::iequals_ascii(w, "VALUE") ? engines::quote_ident(DbType::postgres, column)
                                             : std::string(w);
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

DomainRules pg_domain_rules(const records::Connection& conn, const std::string& database,
                            const records::ColumnInfo& column) {
  DomainRules out;
  if (!column.domain) return out;
  // The LEFT JOIN keeps a row for a domain without checks, so its NOT NULL is still found; the
  // constraint's columns are then NULL.
  const auto rows = catalog::pg_rows(
      conn, database,
      "SELECT t.typnotnull, c.conname, pg_get_constraintdef(c.oid) FROM pg_type t JOIN "
      "pg_namespace n ON n.oid = t.typnamespace LEFT JOIN pg_constraint c ON c.contypid = t.oid "
      "AND c.contype = 'c' WHERE t.typtype = 'd' AND t.typname = $1 AND n.nspname = "
      "current_schema() ORDER BY c.conname",
      {*column.domain});
  for (const auto& r : rows.rows) {
    if (r.size() < 3) continue;
    out.not_null = out.not_null || r[0] == std::optional<std::string>("t");
    // The row of a domain without checks ends here, after its NOT NULL was taken.
    if (!r[1] || !r[2]) continue;
    std::string_view def = core::trim_ascii(*r[2]);
    if (core::istarts_with_ascii(def, "CHECK")) def.remove_prefix(5);
    // The column's name goes in front, so two columns of one domain do not bring the same
    // constraint name: price_pos and cost_pos. From "CHECK ((VALUE > 0))" one outer pair is
    // removed and "(VALUE > 0)" is rewritten.
    out.checks.push_back({column.name + "_" + *r[1],
                          domain_check_for_column(without_one_paren_pair(def), column.name),
                          std::nullopt});
  }
  return out;
}

std::string mssql_check_constraints_sql(std::string_view table) {
  // Splits at the first dot: "dbo.orders" becomes schema and table, each quoted by itself, while a
  // plain "orders" is left to OBJECT_ID to find in the default schema.
  const size_t dot = table.find('.');
  const std::string object =
      dot == std::string_view::npos
          ? engines::quote_ident(DbType::mssql, table)
          : engines::quote_qualified(DbType::mssql, table.substr(0, dot), table.substr(dot + 1));
  // The quoted name sits inside a string literal, so its single quotes are doubled on top of the
  // identifier's own quoting.
  return fmt::format(
      "SELECT cc.name, cc.definition, CAST(cc.is_not_trusted AS int) FROM sys.check_constraints "
      "cc WHERE cc.parent_object_id = OBJECT_ID(N'{}') ORDER BY cc.name",
      core::doubled(object, '\''));
}

// Answers the table's checks with the expression alone, without the word CHECK and its
// parentheses. A catalog row without a name or an expression is skipped.
std::vector<CheckConstraint> table_check_constraints(const records::Connection& conn,
                                                     const std::string& database,
                                                     const std::string& table) {
  std::vector<CheckConstraint> out;
  switch (conn.db_type) {
    case DbType::mssql: {
      auto client = engines::mssql::mssql_connect(conn, database);
      for (const auto& row :
           engines::mssql::mssql_query_rows(client, mssql_check_constraints_sql(table))) {
        if (row.cells.size() < 3) continue;
        const auto name = engines::mssql::mssql_cell_text(row.cells[0]);
        const auto definition = engines::mssql::mssql_cell_text(row.cells[1]);
        if (!name || !definition) continue;
        // A constraint SQL Server does not trust was not verified for all rows, so it shares the
        // flag of PostgreSQL's NOT VALID.
        out.push_back({*name, std::string(without_one_paren_pair(core::trim_ascii(*definition))),
                       std::nullopt, engines::mssql::mssql_opt_int(row, 2).value_or(0) != 0});
      }
      return out;
    }
    case DbType::sqlite: {
      const auto s = catalog::open_session(conn, "");
      const auto rows =
          s->rows("SELECT sql FROM sqlite_master WHERE type='table' AND name = ?", {table});
      // No such table, or one without a stored text, counts as a table without checks and is no
      // error.
      if (rows.rows.empty() || rows.rows[0].empty() || !rows.rows[0][0]) return out;
      return sqlite_check_constraints(*rows.rows[0][0], table);
    }
    case DbType::postgres: {
      const auto rows = catalog::pg_rows(
          conn, database,
          "SELECT c.conname, pg_get_constraintdef(c.oid) FROM pg_constraint c JOIN pg_class r ON "
          "r.oid = c.conrelid JOIN pg_namespace n ON n.oid = r.relnamespace WHERE c.contype = "
          "'c' AND r.relname = $1 AND n.nspname = current_schema() ORDER BY c.conname",
          {table});
      for (const auto& r : rows.rows) {
        if (r.size() < 2 || !r[0] || !r[1]) continue;
        std::string_view def = core::trim_ascii(*r[1]);
        if (core::istarts_with_ascii(def, "CHECK")) def.remove_prefix(5);
        const bool not_valid = def.ends_with(" NOT VALID");
        // The suffix is 10 characters long with its leading space. It has to go before the
        // parentheses are taken off, since that needs ")" at the end: "CHECK ((a > 0)) NOT VALID"
        // gives "(a > 0)".
        if (not_valid) def.remove_suffix(10);
        out.push_back({*r[0], std::string(without_one_paren_pair(def)), std::nullopt, not_valid});
      }
      return out;
    }
    default: {
      catalog::TextRows rows;
      bool with_level = true;
      try {
        // MariaDB names the table and tells a column's check from the table's.
        rows = catalog::mysql_rows(
            conn, database,
            "SELECT CONSTRAINT_NAME, CHECK_CLAUSE, LEVEL FROM information_schema.CHECK_CONSTRAINTS "
            "WHERE CONSTRAINT_SCHEMA = ? AND TABLE_NAME = ? ORDER BY CONSTRAINT_NAME",
            {database, table});
      } catch (const std::exception&) {
        // MySQL's view has no TABLE_NAME or LEVEL, so the first query fails there and the table is
        // found through a join. Any other failure comes this way too, and an error of the second
        // query goes to the caller.
        with_level = false;
        rows = catalog::mysql_rows(
            conn, database,
            "SELECT cc.CONSTRAINT_NAME, cc.CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS "
            "cc JOIN information_schema.TABLE_CONSTRAINTS tc ON tc.CONSTRAINT_SCHEMA = "
            "cc.CONSTRAINT_SCHEMA AND tc.CONSTRAINT_NAME = cc.CONSTRAINT_NAME WHERE "
            "tc.TABLE_SCHEMA = ? AND tc.TABLE_NAME = ? AND tc.CONSTRAINT_TYPE = 'CHECK' ORDER BY "
            "cc.CONSTRAINT_NAME",
            {database, table});
      }
      for (const auto& r : rows.rows) {
        if (r.size() < 2 || !r[0] || !r[1]) continue;
        CheckConstraint c{*r[0], std::string(without_one_paren_pair(*r[1])), std::nullopt};
        // MariaDB names a check written in a column's definition after that column, so the name
        // serves as the column as well.
        if (with_level && r.size() > 2 && r[2] == std::optional<std::string>("Column"))
          c.column = *r[0];
        out.push_back(std::move(c));
      }
      return out;
    }
  }
  return out;
}

}  // namespace quorsql::transfer
