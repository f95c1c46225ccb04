/*
 * Fits the statements of a script to the server they run on. COPY data and psql connect lines pass
 * untouched; other SQL is trimmed, some of it is dropped, and one lexer pass decides whether it
 * must be masked and edited for MariaDB or MySQL before its DEFINER clauses go. The fate of a
 * statement is worked out for all targets without a server and has to agree with that path, or the
 * counts would differ from what runs. The table name read from a CREATE TABLE is what the DROP
 * TABLE is written from.
 */
#include "restore/prepare.hpp"

#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "query/definer_clause.hpp"
#include "script/statement.hpp"

namespace quorsql::restore {

namespace {

// A statement and a copy of it of the same length in which the inside of
// every quoted value and quoted name is blanked out (0x01). Rewrites search
// the copy and edit both at the same places, so they never see row data.
struct Masked {
  // Both strings have the same length at all times: every edit is made in both, at the same
  // places.
  std::string text;
  std::string mask;
};

// No piece that a rewrite searches for holds this byte, so a match cannot lie in or reach across a
// blanked value.
constexpr char kBlank = '\x01';

// The first word of a statement, after a MySQL executable-comment opener.
std::string_view first_word(std::string_view s) {
  s = script::past_executable_comment_opener(s);
  std::size_t n = 0;
  while (n < s.size() && script::is_word_byte(s[n])) ++n;
  return s.substr(0, n);
}

// Words of the code part of a statement that some rewrite looks for.
enum WordBit : unsigned {
  kWordPageChecksum = 1u << 0,
  kWordTransactional = 1u << 1,
  kWordExists = 1u << 2,
  kWordIgnored = 1u << 3,
  kWordSqlMode = 1u << 4,
  kWordEncryption = 1u << 5,
  kWordEngineAttribute = 1u << 6,
  kWordCollation = 1u << 7,  // utf8mb3... or a MySQL 8 _0900_ collation
  kWordDefiner = 1u << 8,
};
// normalize skips the rewrites of a target when none of its bits is set. A new rewrite therefore
// needs its word both in word_bits and in the mask of its target, or it may not run.
constexpr unsigned kMysqlWords =
    kWordPageChecksum | kWordTransactional | kWordExists | kWordIgnored | kWordSqlMode;
constexpr unsigned kMariadbWords =
    kWordCollation | kWordEncryption | kWordEngineAttribute | kWordSqlMode;

bool icontains(std::string_view hay, std::string_view needle) {
  return core::icontains_ascii(hay, needle);
}

// Calls `visit(span, offset)` for every span of the statement, reading the
// inside of MySQL executable comments ("/*!40101 ... */") as code too.
template <typename Visit>
void for_each_span(std::string_view text, std::size_t base, const Visit& visit) {
  script::SqlLexer lexer(script::ScriptDialect::mysql_family);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    script::Span span = lexer.next(text, pos);
    if (span.kind == script::SpanKind::block_comment && span.bytes.starts_with("/*!")) {
      std::size_t from = 3;
      std::size_t to = span.closed ? span.bytes.size() - 2 : span.bytes.size();
      // The base grows by the place of the inside, so the offsets given to `visit` count from the
      // start of the whole statement at any depth.
      if (to > from) for_each_span(span.bytes.substr(from, to - from), base + start + from, visit);
      continue;
    }
    visit(span, base + start, base + pos);
  }
}

// Looks at words of the code only, so a row that holds "definer" in a text sets no bit. A set bit
// says that a rewrite may have work, not that it will find any.
unsigned word_bits(std::string_view statement) {
  unsigned bits = 0;
  for_each_span(statement, 0, [&](const script::Span& span, std::size_t, std::size_t) {
    // The shortest words looked for, EXISTS and _0900_, have six letters, so shorter ones need no
    // comparison.
    if (span.kind != script::SpanKind::word || span.bytes.size() < 6) return;
    std::string_view w = span.bytes;
    if (core::iequals_ascii(w, "PAGE_CHECKSUM"))
      bits |= kWordPageChecksum;
    else if (core::iequals_ascii(w, "TRANSACTIONAL"))
      bits |= kWordTransactional;
    else if (core::iequals_ascii(w, "EXISTS"))
      bits |= kWordExists;
    else if (core::iequals_ascii(w, "IGNORED"))
      bits |= kWordIgnored;
    else if (core::iequals_ascii(w, "SQL_MODE"))
      bits |= kWordSqlMode;
    else if (core::iequals_ascii(w, "ENCRYPTION"))
      bits |= kWordEncryption;
    else if (core::iequals_ascii(w, "ENGINE_ATTRIBUTE") ||
             core::iequals_ascii(w, "SECONDARY_ENGINE_ATTRIBUTE"))
      bits |= kWordEngineAttribute;
    else if (core::iequals_ascii(w, "DEFINER"))
      bits |= kWordDefiner;
    else if (icontains(w, "UTF8MB3") || icontains(w, "_0900_"))
      bits |= kWordCollation;
  });
  return bits;
}

// A SET statement's quoted texts are settings, not data: its rewrites read
// them too ("SET sql_mode='NO_AUTO_CREATE_USER,...'").
Masked mask_values(std::string_view statement) {
  Masked m{std::string(statement), std::string(statement)};
  if (core::iequals_ascii(first_word(statement), "SET")) return m;
  for_each_span(statement, 0, [&](const script::Span& span, std::size_t start, std::size_t end) {
    if (span.kind != script::SpanKind::text && span.kind != script::SpanKind::name &&
        span.kind != script::SpanKind::dollar)
      return;
    // The quotes themselves stay in the mask, since remove_option_clause finds the ends of a value
    // by them: ENCRYPTION='Y' keeps both and loses only the Y. A dollar-quoted text is blanked
    // whole, and an unclosed text up to its end.
    std::size_t from = span.kind == script::SpanKind::dollar ? start : start + 1;
    std::size_t to = span.kind == script::SpanKind::dollar || !span.closed ? end : end - 1;
    for (std::size_t i = from; i < to; ++i) m.mask[i] = kBlank;
  });
  return m;
}

// An empty needle finds nothing; a caller that moves on by the needle's length would otherwise
// stay in place forever.
std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  const char first = core::ascii_upper(needle[0]);
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (core::ascii_upper(hay[i]) != first) continue;
    if (core::iequals_ascii(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// The bytes [from, to), as places in the mask and in the text alike.
struct Edit {
  std::size_t from, to;
};

// Replaces the ranges (ascending, not overlapping) in both texts.
void apply(Masked& m, const std::vector<Edit>& edits, std::string_view replacement) {
  if (edits.empty()) return;
  std::string text, mask;
  text.reserve(m.text.size());
  mask.reserve(m.mask.size());
  std::size_t at = 0;
  for (const Edit& e : edits) {
    text.append(m.text, at, e.from - at);
    mask.append(m.mask, at, e.from - at);
    text.append(replacement);
    // The new text enters the mask unblanked, so later rewrites can find it and the lengths stay
    // equal.
    mask.append(replacement);
    at = e.to;
  }
  text.append(m.text, at);
  mask.append(m.mask, at);
  m.text = std::move(text);
  m.mask = std::move(mask);
}

// All matches are found before the first edit, each search starting behind the last match. So the
// ranges are in order and apart, as apply needs them, and a replacement is not searched again in
// the same call.
void replace_all(Masked& m, std::string_view from, std::string_view to, bool ignore_case) {
  std::vector<Edit> edits;
  std::size_t i = 0;
  while (true) {
    i = ignore_case ? ifind(m.mask, from, i) : m.mask.find(from, i);
    if (i == std::string::npos) break;
    edits.push_back({i, i + from.size()});
    i += from.size();
  }
  apply(m, edits, to);
}

void remove_all_ignore_case(Masked& m, std::string_view piece) { replace_all(m, piece, "", true); }

// A table option "NAME = value" with the blanks before it. The value is one
// digit or a single-quoted text without a quote inside.
struct OptionClause {
  std::string_view name;
  std::string_view optional_prefix;  // may stand right before the name
  bool quoted_value = false;
};
constexpr OptionClause kPageChecksumOption{"PAGE_CHECKSUM", "", false};
constexpr OptionClause kTransactionalOption{"TRANSACTIONAL", "", false};
constexpr OptionClause kEncryptionOption{"ENCRYPTION", "", true};
constexpr OptionClause kEngineAttributeOption{"ENGINE_ATTRIBUTE", "SECONDARY_", true};

// Every match of the option (letter case ignored) removed.
void remove_option_clause(Masked& m, const OptionClause& option) {
  std::vector<Edit> edits;
  std::string_view s = m.mask;
  // The end of the last clause removed. Neither the prefix nor the blanks taken with the next
  // clause may reach back past it, or the two ranges would overlap.
  std::size_t last_end = 0;
  std::size_t i = 0;
  while ((i = ifind(s, option.name, i)) != std::string_view::npos) {
    std::size_t j = i + option.name.size();
    while (j < s.size() && core::is_ascii_space(s[j])) ++j;
    std::size_t end = std::string_view::npos;
    if (j < s.size() && s[j] == '=') {
      ++j;
      while (j < s.size() && core::is_ascii_space(s[j])) ++j;
      if (!option.quoted_value) {
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') end = j + 1;
      } else if (j < s.size() && s[j] == '\'') {
        // Outside a SET statement the inside of the text is blanked, so the next quote in the mask
        // is the closing one.
        std::size_t close = s.find('\'', j + 1);
        if (close != std::string_view::npos) end = close + 1;
      }
    }
    // Without "=" and a value of the right form this is no option, for example a column named
    // transactional: it stays, and the search goes on one byte further.
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    std::size_t start = i;
    const std::string_view prefix = option.optional_prefix;
    // SECONDARY_ENGINE_ATTRIBUTE is found by its last part. Unless the prefix goes with it,
    // "SECONDARY_" would be left in the statement.
    if (!prefix.empty() && start >= last_end + prefix.size() &&
        core::iequals_ascii(s.substr(start - prefix.size(), prefix.size()), prefix))
      start -= prefix.size();
    while (start > last_end && core::is_ascii_space(s[start - 1])) --start;
    edits.push_back({start, end});
    last_end = end;
    i = end;
  }
  apply(m, edits, "");
}

// MariaDB's index option " IGNORED", as a whole word: a name such as
// ignored_count stays (quoted names and texts are masked already).
void remove_ignored_word(Masked& m) {
  constexpr std::string_view kWord = " IGNORED";
  std::vector<Edit> edits;
  std::size_t i = 0;
  while ((i = ifind(m.mask, kWord, i)) != std::string::npos) {
    const std::size_t end = i + kWord.size();
    if (end == m.mask.size() || !script::is_word_byte(m.mask[end])) edits.push_back({i, end});
    i = end;
  }
  apply(m, edits, "");
}

void remove_sql_mode_word(Masked& m, std::string_view word) {
  const std::string upper = core::ascii_upper(word);
  if (!icontains(m.mask, upper)) return;
  // The comma has to go with the word. With X for the word in upper case, 'A,X,B' loses ",X" and
  // gives 'A,B', 'X,B' loses "X," and gives 'B', and 'X' alone gives ''. Removing the bare word
  // first would leave 'A,,B'.
  replace_all(m, "," + upper, "", false);
  replace_all(m, upper + ",", "", false);
  replace_all(m, upper, "", false);
}

void map_mysql8_collations(Masked& m) {
  static constexpr std::pair<std::string_view, std::string_view> kMap[] = {
      {"utf8mb4_0900_ai_ci", "utf8mb4_general_ci"},
      {"utf8mb4_0900_as_ci", "utf8mb4_unicode_ci"},
      {"utf8mb4_0900_as_cs", "utf8mb4_unicode_ci"},
      {"utf8mb4_0900_bin", "utf8mb4_bin"},
      {"utf8_0900_ai_ci", "utf8_general_ci"},
      {"utf8_0900_as_cs", "utf8_bin"},
      {"utf8mb3_general_ci", "utf8_general_ci"},
      {"utf8mb3_unicode_ci", "utf8_unicode_ci"},
      {"utf8mb3_bin", "utf8_bin"},
  };
  // One pass for each pair, over the result of the pass before. No replacement contains a name
  // from the left column, so the order of the pairs does not matter; a collation that matches no
  // pair stays as written.
  for (const auto& [from, to] : kMap) replace_all(m, from, to, true);
}

// MySQL has no sequences, so for that target these statements are left out instead of failing on
// the server.
bool starts_sequence_statement(std::string_view statement) {
  std::string_view s = core::trim_unicode_space_start(statement);
  for (std::string_view p : {"CREATE SEQUENCE", "DROP SEQUENCE", "DO SETVAL(", "SELECT SETVAL("})
    if (core::istarts_with_ascii(s, p)) return true;
  return false;
}

void adapt_statement_for_mysql(Masked& m) {
  remove_option_clause(m, kPageChecksumOption);
  remove_option_clause(m, kTransactionalOption);
  if (icontains(m.mask, "CREATE") && icontains(m.mask, "INDEX") &&
      icontains(m.mask, "IF NOT EXISTS")) {
    remove_all_ignore_case(m, "IF NOT EXISTS");
  }
  remove_ignored_word(m);
  if (icontains(m.mask, "SQL_MODE")) {
    remove_sql_mode_word(m, "TIME_ROUND_FRACTIONAL");
    remove_sql_mode_word(m, "EMPTY_STRING_IS_NULL");
  }
}

void adapt_statement_for_mariadb(Masked& m) {
  map_mysql8_collations(m);
  // Takes what the collation table leaves, such as CHARSET=utf8mb3.
  replace_all(m, "utf8mb3", "utf8", false);
  if (icontains(m.mask, "ENCRYPTION=")) remove_option_clause(m, kEncryptionOption);
  remove_option_clause(m, kEngineAttributeOption);
  // NO_AUTO_CREATE_USER and ERROR_FOR_DIVISION_BY_ZERO are MariaDB modes as
  // well (both in its default): a routine keeps the mode it was made under.
}

// Both normalize and statement_fate ask this before they look at any target, so such a statement
// is left out for every engine.
bool dropped_outright(std::string_view t) {
  if (t.size() >= 2 && t.starts_with("--")) return true;
  return core::istarts_with_ascii(t, "DELIMITER") || core::istarts_with_ascii(t, "LOCK TABLES") ||
         core::istarts_with_ascii(t, "UNLOCK TABLES");
}

}  // namespace

// Gives 0 when no number can be read: "8.0.36" gives 8, "10.11.6-MariaDB" gives 10, and "", "v8"
// or a number too large for unsigned give 0. The plus is cut off because from_chars does not
// accept one.
unsigned major_version(std::string_view version) {
  std::string_view head = version.substr(0, version.find('.'));
  if (head.starts_with('+')) head.remove_prefix(1);
  if (head.empty() || !core::text_detail::all_digits(head)) return 0;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), value);
  if (ec != std::errc() || end != head.data() + head.size()) return 0;
  return value;
}

StatementPrepFlags detect_statement_flags(records::DbType engine, std::string_view version,
                                          bool strip_definer) {
  StatementPrepFlags f;
  f.strip_definer_clauses = strip_definer;
  // For other engines only the DEFINER flag is set, and normalize returns the trimmed text before
  // it reads that flag.
  if (!records::is_mysql_family(engine)) return f;
  // The version text outweighs the engine chosen for the connection: a mysql connection to
  // "10.11.6-MariaDB" is a MariaDB target, and a mariadb one to "8.0.36" a MySQL target. The
  // engine decides only when the version is empty.
  f.mariadb_target = core::ascii_lower(version).find("mariadb") != std::string::npos ||
                     (engine == records::DbType::mariadb && version.empty());
  f.mysql_target = !f.mariadb_target;
  unsigned major = major_version(version);
  // Major 0 means an unreadable version, which does not count as old: "5.7.44" is old, "8.0.36"
  // and "" are not.
  f.old_mysql_target = f.mysql_target && major >= 1 && major <= 7;
  return f;
}

namespace {

// `t`, the trimmed text of `*owned` when given, as a string: moved out of
// it, not copied.
std::string trimmed_text(std::string_view t, std::string* owned) {
  if (!owned) return std::string(t);
  // REQUIRES: `t` views `*owned`. The offset is taken before the string changes, and the tail is
  // cut before the front, since cutting the front first would shift the bytes and make from +
  // t.size() wrong.
  const auto from = static_cast<std::size_t>(t.data() - owned->data());
  owned->erase(from + t.size());
  owned->erase(0, from);
  return std::move(*owned);
}

// `owned`: the string `statement` views, which the answer may take.
std::optional<std::string> normalize(std::string_view statement, const StatementPrepFlags& flags,
                                     std::string* owned) {
  std::string_view t = core::trim_unicode_space(statement);
  if (t.empty() || dropped_outright(t)) return std::nullopt;
  // With no target set, as for SQLite and PostgreSQL, trimming is the only change.
  if (!flags.mariadb_target && !flags.mysql_target) return trimmed_text(t, owned);
  if (flags.mysql_target && !flags.mariadb_target && starts_sequence_statement(t))
    return std::nullopt;
  // One lexer pass finds whether any rewrite has work to do; most
  // statements of a dump (row INSERTs) have none and are not copied twice.
  const unsigned bits = word_bits(t);
  std::string out;
  // The collation bit counts for MySQL too, because an old MySQL target gets the collation map.
  if (flags.mariadb_target ? (bits & kMariadbWords) : (bits & (kMysqlWords | kWordCollation))) {
    Masked m = mask_values(t);
    if (flags.mariadb_target) {
      adapt_statement_for_mariadb(m);
    } else {
      adapt_statement_for_mysql(m);
      if (flags.old_mysql_target) map_mysql8_collations(m);
    }
    out = std::move(m.text);
  } else {
    // The caller's string may be taken only where the answer cannot come out empty:
    // prepare_run_statement reads statement.text again when it gets nothing back.
    const bool strips = flags.strip_definer_clauses && (bits & kWordDefiner);
    // A statement the stripping could empty keeps its text for the caller.
    out = trimmed_text(t, strips ? nullptr : owned);
  }
  if (flags.strip_definer_clauses && (bits & kWordDefiner))
    out = query::strip_definer_in_create(out);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Works on a copy, so the caller's text is still whole afterwards; statement_fate tries one
// statement against two targets this way.
std::optional<std::string> normalize_script_statement(std::string_view statement,
                                                      const StatementPrepFlags& flags) {
  return normalize(statement, flags, nullptr);
}

std::optional<RunStatement> prepare_run_statement(script::Statement statement,
                                                  const StatementPrepFlags& flags) {
  switch (statement.kind) {
    case script::StatementKind::delimiter:
    case script::StatementKind::include:
      return std::nullopt;
    case script::StatementKind::copy_from_stdin:
    case script::StatementKind::psql_connect:
      // COPY data is sent byte for byte: trimming would take the blanks of
      // the last row and an empty last field.
      return RunStatement{std::move(statement.text), false, statement.kind};
    case script::StatementKind::sql:
      break;
  }
  if (auto prepared = normalize(statement.text, flags, &statement.text))
    return RunStatement{std::move(*prepared), false};
  // A statement that MySQL leaves out but that would be kept with no target set, such as CREATE
  // SEQUENCE, is returned as written and marked with true. LOCK TABLES is dropped without a target
  // as well, so it gives nothing.
  if (!flags.mysql_target || !normalize_script_statement(statement.text, {})) return std::nullopt;
  return RunStatement{std::string(core::trim_unicode_space(statement.text)), true};
}

StatementFate statement_fate(std::string_view statement, script::ScriptDialect dialect) {
  StatementFate fate;
  std::string_view t = core::trim_unicode_space(statement);
  if (t.empty() || dropped_outright(t)) return fate;
  fate.kept_plain = fate.kept_mysql = fate.kept_mariadb = true;
  if (starts_sequence_statement(t)) fate.kept_mysql = false;
  // Rewrites only remove clauses from a statement, so it comes out empty
  // only when it starts with one of the removed options.
  for (std::string_view opt : {"PAGE_CHECKSUM", "TRANSACTIONAL", "ENCRYPTION", "ENGINE_ATTRIBUTE",
                               "SECONDARY_ENGINE_ATTRIBUTE"}) {
    if (!core::istarts_with_ascii(t, opt)) continue;
    // Runs the real rewrites once per target and sees whether any text is left: a lone
    // "TRANSACTIONAL=1" comes out empty for MySQL and is kept for MariaDB.
    StatementPrepFlags my;
    my.mysql_target = true;
    StatementPrepFlags maria;
    maria.mariadb_target = true;
    fate.kept_mysql = fate.kept_mysql && normalize_script_statement(t, my).has_value();
    fate.kept_mariadb = normalize_script_statement(t, maria).has_value();
    break;
  }
  fate.creates_table = create_table_target(t, dialect).has_value();
  const std::string_view word = first_word(t);
  // END is another word for COMMIT in SQLite and PostgreSQL. ROLLBACK TO goes back to a savepoint
  // and leaves the transaction open, so it does not count.
  fate.controls_transaction = core::iequals_ascii(word, "BEGIN") ||
                              core::iequals_ascii(word, "COMMIT") ||
                              core::iequals_ascii(word, "END") ||
                              (core::iequals_ascii(word, "ROLLBACK") && !icontains(t, " TO "));
  return fate;
}

std::optional<TableTarget> create_table_target(std::string_view statement,
                                               script::ScriptDialect dialect) {
  std::string_view s = script::past_executable_comment_opener(statement);
  if (!core::istarts_with_ascii(s, "CREATE")) return std::nullopt;
  s.remove_prefix(6);
  std::string_view after_create = core::trim_unicode_space_start(s);
  if (after_create.size() == s.size()) return std::nullopt;  // "CREATEx"
  // The word must follow CREATE directly: CREATE TEMPORARY TABLE gives no target.
  if (!core::istarts_with_ascii(after_create, "TABLE")) return std::nullopt;
  s = after_create.substr(5);
  // "CREATE TABLESPACE" creates no table.
  if (!s.empty() && script::is_word_byte(s[0])) return std::nullopt;
  s = core::trim_unicode_space_start(s);
  if (core::istarts_with_ascii(s, "IF NOT EXISTS"))
    s = core::trim_unicode_space_start(s.substr(13));

  // Takes one part of the name off the front of `rest`, without its quotes. Nothing, with `rest`
  // unchanged, when the part is empty or its quote is never closed.
  auto read_part = [&](std::string_view& rest) -> std::optional<std::string> {
    if (rest.empty()) return std::nullopt;
    char open = rest[0];
    char close = 0;
    if (open == '"' || (open == '`' && dialect != script::ScriptDialect::postgres))
      close = open;
    else if (open == '[' && dialect == script::ScriptDialect::sqlite)
      close = ']';
    if (close) {
      std::string name;
      std::size_t i = 1;
      while (true) {
        if (i >= rest.size()) return std::nullopt;
        if (rest[i] == close) {
          // A doubled quote stands for one in the name: `a``b` is read as a`b. A closing bracket
          // always ends the name.
          if (i + 1 < rest.size() && rest[i + 1] == close && close != ']') {
            name += close;
            i += 2;
            continue;
          }
          break;
        }
        name += rest[i++];
      }
      rest.remove_prefix(i + 1);
      return name;
    }
    std::size_t n = 0;
    while (n < rest.size() && !core::is_ascii_space(rest[n]) && rest[n] != '(' && rest[n] != '.' &&
           rest[n] != ';')
      ++n;
    if (n == 0) return std::nullopt;
    std::string name(rest.substr(0, n));
    // PostgreSQL folds names written without quotes to lower case.
    if (dialect == script::ScriptDialect::postgres) name = core::ascii_lower(name);
    rest.remove_prefix(n);
    return name;
  };

  auto first = read_part(s);
  if (!first || first->empty()) return std::nullopt;
  TableTarget target;
  target.name = std::move(*first);
  // Each dot turns the name read so far into the schema: db.t gives schema db and name t. Of three
  // parts the last two are kept, so a.b.c gives schema b and name c.
  while (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    auto next = read_part(s);
    if (!next || next->empty()) return std::nullopt;
    target.schema = std::move(target.name);
    target.name = std::move(*next);
  }
  return target;
}

// Reads the quotes by the rules of the MySQL family and leaves out the schema.
std::optional<std::string> create_table_name(std::string_view statement) {
  auto target = create_table_target(statement, script::ScriptDialect::mysql_family);
  if (!target) return std::nullopt;
  return std::move(target->name);
}

// The names go out quoted, and PostgreSQL does not fold a quoted name. This works because
// create_table_target has already folded those written without quotes.
std::string drop_table_statement(records::DbType engine, const TableTarget& target) {
  std::string out = "DROP TABLE IF EXISTS ";
  if (target.schema) {
    out += engines::quote_ident(engine, *target.schema);
    out += '.';
  }
  out += engines::quote_ident(engine, target.name);
  return out;
}

script::ScriptDialect dialect_for(records::DbType engine) {
  switch (engine) {
    case records::DbType::postgres:
      return script::ScriptDialect::postgres;
    case records::DbType::sqlite:
      return script::ScriptDialect::sqlite;
    // An engine without a case of its own is read as the MySQL family.
    default:
      return script::ScriptDialect::mysql_family;
  }
}

}  // namespace quorsql::restore
