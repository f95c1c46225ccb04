#include "connections/mysql/script_session.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::connections {
namespace {

// The code of a statement as the server reads it: past the comments in
// front of it (a dump's header lines, a versioned comment for a version no
// server has, such as the client's sandbox line) and without the
// "/*!NNNNN" or "/*M!NNNNNN" and the closing "*/" of an executable comment
// around it, trimmed.
std::string_view statement_code(std::string_view t) {
  for (;;) {
    t = core::trim_unicode_space(t);
    if (t.starts_with("#") || t.starts_with("-- ") || t.starts_with("--\t") ||
        t.starts_with("--\n") || t == "--") {
      const size_t eol = t.find('\n');
      if (eol == std::string_view::npos) return {};
      t.remove_prefix(eol + 1);
      continue;
    }
    if (!t.starts_with("/*")) return t;
    size_t at = 2;
    if (t.substr(at).starts_with("M!"))
      at += 2;
    else if (t.substr(at).starts_with("!"))
      at += 1;
    else
      at = 0;
    if (at != 0) {
      size_t digits = at;
      while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
      // Five or six digits of a version; 9xxxxx is past every server.
      const bool never = digits - at >= 6 && t[at] == '9';
      if (!never) {
        t = core::trim_unicode_space(t.substr(digits));
        if (t.ends_with("*/")) t.remove_suffix(2);
        return core::trim_unicode_space(t);
      }
    }
    const size_t close = t.find("*/", 2);
    if (close == std::string_view::npos) return {};
    t.remove_prefix(close + 2);
  }
}

// The statement without an executable comment around it, upper-cased,
// blanks folded to single spaces and a final ";" dropped.
std::string plain_upper(std::string_view statement) {
  auto without_semicolons = [](std::string_view v) {
    v = core::trim_unicode_space(v);
    while (v.ends_with(';')) v = core::trim_unicode_space(v.substr(0, v.size() - 1));
    return v;
  };
  const std::string_view t = without_semicolons(statement_code(without_semicolons(statement)));
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    const bool blank = core::is_ascii_space(c);
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return core::ascii_upper(out);
}

std::string_view first_word(std::string_view u) { return u.substr(0, u.find(' ')); }

// The name at the start of `t` (past blanks), as the server reads it: a
// backquoted one with its doubled backquotes made one, or a bare word;
// none when there is none there.
std::optional<std::string> leading_name(std::string_view t) {
  t = core::trim_unicode_space(t);
  if (t.starts_with('`')) {
    std::string name;
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] != '`') {
        name += t[i];
      } else if (i + 1 < t.size() && t[i + 1] == '`') {
        name += '`';
        ++i;
      } else {
        return name;
      }
    }
    return std::nullopt;
  }
  size_t n = 0;
  while (n < t.size() && (script::is_word_byte(t[n]) || t[n] == '$')) ++n;
  if (n == 0) return std::nullopt;
  return std::string(t.substr(0, n));
}

// `t` past its first word and the blanks after it.
std::string_view past_word(std::string_view t) {
  t = core::trim_unicode_space(t);
  size_t n = 0;
  while (n < t.size() && !core::is_ascii_space(t[n])) ++n;
  return core::trim_unicode_space(t.substr(n));
}

// The database a DROP DATABASE or DROP SCHEMA [IF EXISTS] names.
std::optional<std::string> dropped_database(std::string_view code, std::string_view plain) {
  if (!plain.starts_with("DROP DATABASE ") && !plain.starts_with("DROP SCHEMA ")) return {};
  std::string_view rest = past_word(past_word(code));
  if (plain.starts_with("DROP DATABASE IF EXISTS ") || plain.starts_with("DROP SCHEMA IF EXISTS "))
    rest = past_word(past_word(rest));
  return leading_name(rest);
}

// The assignments of a SET statement's list, split at commas outside
// quotes and parentheses.
std::vector<std::string_view> set_assignments(std::string_view list) {
  std::vector<std::string_view> out;
  char quote = 0;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (quote != 0) {
      if (c == '\\' && quote != '`')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(list.substr(start));
  return out;
}

// What a SET statement does to autocommit: 0 off, 1 on, -1 nothing.
int autocommit_setting(std::string_view u) {
  int setting = -1;
  for (std::string_view a : set_assignments(u.substr(4))) {
    a = core::trim_unicode_space(a);
    for (std::string_view scope : {"SESSION ", "LOCAL ", "@@SESSION.", "@@LOCAL.", "@@"})
      if (a.starts_with(scope)) {
        a.remove_prefix(scope.size());
        break;
      }
    const size_t eq = a.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = core::trim_unicode_space(a.substr(0, eq));
    if (name.ends_with(':')) name = core::trim_unicode_space(name.substr(0, name.size() - 1));
    if (name != "AUTOCOMMIT") continue;
    std::string_view value = core::trim_unicode_space(a.substr(eq + 1));
    if (value == "0" || value == "OFF" || value == "FALSE")
      setting = 0;
    else if (value == "1" || value == "ON" || value == "TRUE")
      setting = 1;
  }
  return setting;
}

// Statements that commit the open transaction before they run (and leave
// none open after them). Only those that always do: taking one for a
// commit that is none would end a request inside a transaction.
bool commits_implicitly(std::string_view u) {
  const std::string_view word = first_word(u);
  if (word == "CREATE" || word == "DROP")
    return !u.starts_with("CREATE TEMPORARY ") && !u.starts_with("DROP TEMPORARY ") &&
           !u.starts_with("CREATE OR REPLACE TEMPORARY ");
  return word == "ALTER" || word == "RENAME" || word == "TRUNCATE" || word == "GRANT" ||
         word == "REVOKE" || u.starts_with("LOCK TABLE");
}

}  // namespace

void ScriptTransaction::feed(std::string_view statement) {
  const std::string u = plain_upper(statement);
  const std::string_view word = first_word(u);
  if (u == "BEGIN" || u == "BEGIN WORK" || u.starts_with("START TRANSACTION")) {
    explicit_ = true;
    open_ = true;
    return;
  }
  if (word == "COMMIT" || (word == "ROLLBACK" && !u.starts_with("ROLLBACK TO ") &&
                           !u.starts_with("ROLLBACK WORK TO "))) {
    // AND CHAIN opens the next transaction at once.
    const bool chain =
        u.find(" AND CHAIN") != std::string::npos && u.find(" AND NO CHAIN") == std::string::npos;
    explicit_ = chain;
    open_ = chain;
    return;
  }
  if (word == "SET") {
    const int setting = autocommit_setting(u);
    if (setting == 1) {
      // Switching autocommit from off to on commits what is pending; with
      // it on already the statement changes nothing, and a transaction
      // opened by START TRANSACTION goes on.
      if (autocommit_off_) {
        explicit_ = false;
        open_ = false;
      }
      autocommit_off_ = false;
      return;
    }
    if (setting == 0) {
      autocommit_off_ = true;
      return;
    }
  }
  if (commits_implicitly(u)) {
    explicit_ = false;
    open_ = false;
    return;
  }
  open_ = explicit_ || autocommit_off_;
}

namespace {

// A quoted name or text without its quotes, a doubled quote made one and
// (in a text) a backslash escape taken as the byte after it.
std::string unquoted(std::string_view q) {
  if (q.size() < 2) return std::string(q);
  const char quote = q.front();
  std::string out;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    if (quote != '`' && q[i] == '\\' && i + 2 < q.size()) {
      out += q[++i];
    } else {
      out += q[i];
      if (q[i] == quote && q[i + 1] == quote) ++i;
    }
  }
  return out;
}

void add_once(std::vector<std::string>& list, std::string name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

// A statement's code cut into the lexer's spans, read once for every scan.
std::vector<script::Span> spans_of(std::string_view code) {
  script::SqlLexer lexer(script::ScriptDialect::mysql_family);
  std::vector<script::Span> spans;
  for (size_t pos = 0; pos < code.size();) spans.push_back(lexer.next(code, pos));
  return spans;
}

// The user variables a statement names, and whether it assigns inside an
// expression (":=") or into a variable (INTO @v).
void scan_user_variables(const std::vector<script::Span>& spans, SessionChange& out,
                         bool& assigns) {
  bool into = false;  // since INTO, only variables
  for (size_t i = 0; i < spans.size(); ++i) {
    const script::Span& s = spans[i];
    if (s.kind == script::SpanKind::word) {
      const bool variable = i > 0 && spans[i - 1].bytes.ends_with('@');
      if (!variable) into = core::ascii_upper(s.bytes) == "INTO";
      continue;
    }
    if (s.kind != script::SpanKind::other) continue;
    if (s.bytes.find(":=") != std::string_view::npos) assigns = true;
    // "@name" ends this span with its "@"; "'user'@'host'" and "@@setting"
    // are not user variables.
    if (!s.bytes.ends_with('@') || i + 1 == spans.size()) continue;
    if (s.bytes.size() >= 2 && s.bytes[s.bytes.size() - 2] == '@') continue;
    if (s.bytes.size() == 1 && i > 0 && spans[i - 1].kind != script::SpanKind::other &&
        spans[i - 1].kind != script::SpanKind::semicolon)
      continue;
    const script::Span& n = spans[i + 1];
    std::string name;
    if (n.kind == script::SpanKind::word)
      name = std::string(n.bytes);
    else if (n.kind == script::SpanKind::name || n.kind == script::SpanKind::text)
      name = unquoted(n.bytes);
    else
      continue;
    add_once(out.user_variables, core::ascii_lower(name));
    if (into) assigns = true;
  }
}

// Settings a SET reads back under another name, or not at all: autocommit
// (the script's transactions follow it), last_insert_id and identity (its
// other name), read at the end of each request as every insert changes
// it, and the random seeds, which read back as 0. The clock and insert_id
// are read back: a replayed binary log sets them ahead of the statements
// they are for, which may be in the next request.
bool carried_setting(std::string_view name) {
  for (std::string_view one_off :
       {"autocommit", "identity", "last_insert_id", "rand_seed1", "rand_seed2"})
    if (name == one_off) return false;
  return !name.empty() && std::all_of(name.begin(), name.end(), script::is_word_byte);
}

// A value (upper-cased) that gives the session's clock back to the server:
// DEFAULT, or a zero such as mysqlbinlog's "0", ahead of a comment.
bool releases_clock(std::string_view value) {
  value = core::trim_unicode_space(value);
  if (value.ends_with("*/"))
    if (const size_t open = value.rfind("/*"); open != std::string_view::npos)
      value = core::trim_unicode_space(value.substr(0, open));
  if (value == "DEFAULT") return true;
  return value.find('0') != std::string_view::npos &&
         value.find_first_not_of("0.") == std::string_view::npos;
}

// The session settings of a SET statement's list (`list` upper-cased);
// false for a SET that assigns no variable.
bool scan_set_list(std::string_view list, SessionChange& out) {
  list = core::trim_unicode_space(list);
  for (std::string_view whole : {"STATEMENT ", "PASSWORD", "ROLE ", "DEFAULT ROLE", "TRANSACTION"})
    if (list.starts_with(whole)) return false;  // none of them a lasting session setting
  bool global = false;  // a GLOBAL keyword holds for the assignments after it
  for (std::string_view a : set_assignments(list)) {
    a = core::trim_unicode_space(a);
    if (a.starts_with("GLOBAL ")) {
      global = true;
      a = core::trim_unicode_space(a.substr(7));
    } else if (a.starts_with("SESSION ") || a.starts_with("LOCAL ")) {
      global = false;
      a = core::trim_unicode_space(a.substr(a.find(' ')));
    }
    bool this_global = global;
    if (a.starts_with("@@GLOBAL.")) {
      this_global = true;
    } else {
      for (std::string_view scope : {"@@SESSION.", "@@LOCAL.", "@@"})
        if (a.starts_with(scope)) {
          a.remove_prefix(scope.size());
          this_global = false;
          break;
        }
    }
    if (this_global || a.starts_with("@")) continue;
    if (a.starts_with("TRANSACTION")) {
      add_once(out.settings, "tx_isolation");
      add_once(out.settings, "tx_read_only");
    } else if (a.starts_with("NAMES") || a.starts_with("CHARACTER SET") ||
               a.starts_with("CHARSET")) {
      for (const char* n :
           {"character_set_client", "character_set_results", "collation_connection"})
        add_once(out.settings, n);
    } else {
      const size_t eq = std::min(a.find('='), a.find(':'));
      const std::string name = core::ascii_lower(core::trim_unicode_space(a.substr(0, eq)));
      if (name == "last_insert_id" || name == "identity") out.sets_last_insert_id = true;
      if (name == "rand_seed1" || name == "rand_seed2") out.seeds_random = true;
      if (!carried_setting(name)) continue;
      if (name == "timestamp" && eq != std::string_view::npos) {
        const size_t value = a.find('=', eq);
        if (value != std::string_view::npos && releases_clock(a.substr(value + 1))) {
          std::erase(out.settings, name);
          add_once(out.released, name);
          continue;
        }
      }
      std::erase(out.released, name);
      add_once(out.settings, name);
    }
  }
  return true;
}

bool upper_is(std::string_view word, std::string_view upper) {
  return word.size() == upper.size() && core::ascii_upper(word) == upper;
}

// What the statement does with LAST_INSERT_ID() (see SessionChange);
// `in_set`: a SET, whose "@@last_insert_id =" is an assignment.
void scan_last_insert_id(const std::vector<script::Span>& spans, bool in_set, SessionChange& out) {
  const auto other = [&](size_t i) -> std::string_view {
    return i < spans.size() && spans[i].kind == script::SpanKind::other ? spans[i].bytes
                                                                        : std::string_view();
  };
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].kind != script::SpanKind::word) continue;
    const bool function = upper_is(spans[i].bytes, "LAST_INSERT_ID");
    if (!function && !upper_is(spans[i].bytes, "IDENTITY")) continue;
    const std::string_view before = i > 0 ? other(i - 1) : std::string_view();
    const std::string_view after = core::trim_unicode_space(other(i + 1));
    // @@name, @@SESSION.name or @@LOCAL.name: the setting.
    const bool setting =
        before.ends_with("@@") ||
        (before == "." && i >= 3 &&
         (upper_is(spans[i - 2].bytes, "SESSION") || upper_is(spans[i - 2].bytes, "LOCAL")) &&
         other(i - 3).ends_with("@@"));
    if (setting) {
      if (!(in_set && (after.starts_with('=') || after.starts_with(":="))))
        out.reads_last_insert_id = true;
      continue;
    }
    if (!function || before.ends_with('.') || before.ends_with('@') || !after.starts_with('('))
      continue;
    if (core::trim_unicode_space(after.substr(1)).starts_with(')'))
      out.reads_last_insert_id = true;
    else
      out.may_change_last_insert_id = true;  // LAST_INSERT_ID(expr) sets it to expr
  }
}

// One column of the read-back: the value of `x` as the parts of a literal,
// "S<charset> <collation> <hex>" for a string, "D<text>" for a DOUBLE,
// "X<text>" for an exact number, NULL for NULL. A number is what coerces as
// one; adding a DECIMAL too small for a DOUBLE to hold tells the two apart;
// "+ 0" gives a setting's number where its text would read ON or OFF.
std::string read_back_column(const std::string& x) {
  return fmt::format(
      "CASE WHEN {0} IS NULL THEN NULL WHEN COERCIBILITY({0}) <> 5 THEN CONCAT('S', CHARSET({0}), "
      "' ', COLLATION({0}), ' ', HEX({0})) WHEN {0} + 0.000000000000000000000000000001 = {0} "
      "THEN CONCAT('D', {0} + 0) ELSE CONCAT('X', {0} + 0) END",
      x);
}

std::string user_variable(std::string_view name) {
  std::string out = "@`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

bool all_of_set(std::string_view v, std::string_view set) {
  return !v.empty() && v.find_first_not_of(set) == std::string_view::npos;
}

// The literal of one read-back cell; throws when it is not of the form
// read_back_column gives, since anything else must never reach SQL.
std::string literal_of(const engines::TextCell& cell) {
  if (!cell) return "NULL";
  const std::string_view v = *cell;
  const auto bad = [&] {
    return Error("The HTTP tunnel read back a session variable in a form it cannot set again.");
  };
  if (v.empty()) throw bad();
  const std::string_view rest = v.substr(1);
  constexpr std::string_view kNumber = "0123456789+-.eE";
  switch (v[0]) {
    case 'X':
      if (!all_of_set(rest, kNumber)) throw bad();
      return std::string(rest);
    case 'D':
      if (!all_of_set(rest, kNumber)) throw bad();
      // A DOUBLE literal stays one: "1.5" alone would be a DECIMAL.
      return rest.find_first_of("eE") == std::string_view::npos ? std::string(rest) + "e0"
                                                                : std::string(rest);
    case 'S': {
      const size_t a = rest.find(' '), b = rest.find(' ', a + 1);
      if (a == std::string_view::npos || b == std::string_view::npos) throw bad();
      const std::string_view charset = rest.substr(0, a), collation = rest.substr(a + 1, b - a - 1),
                             hex = rest.substr(b + 1);
      constexpr std::string_view kWord =
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
      if (!all_of_set(charset, kWord) || !all_of_set(collation, kWord) ||
          (!hex.empty() && !all_of_set(hex, "0123456789ABCDEFabcdef")))
        throw bad();
      if (hex.empty()) return fmt::format("_{} '' COLLATE {}", charset, collation);
      if (charset == "binary") return fmt::format("_binary X'{}'", hex);
      return fmt::format("_{} X'{}' COLLATE {}", charset, hex, collation);
    }
    default:
      throw bad();
  }
}

}  // namespace

SessionChange session_change(std::string_view statement) {
  SessionChange out;
  const std::string_view code = statement_code(statement);
  const std::string upper = core::ascii_upper(code);
  const std::string plain = plain_upper(code);
  const std::string_view word = first_word(plain);
  bool assigns = false;
  const std::vector<script::Span> spans = spans_of(code);
  scan_user_variables(spans, out, assigns);
  if (word == "USE") {
    out.use = std::string(code);
    out.use_database = leading_name(past_word(code));
    return out;
  }
  out.drops_database = dropped_database(code, plain);
  if (word == "SET") {
    if (scan_set_list(std::string_view(upper).substr(3), out))
      assigns = assigns || !out.user_variables.empty();
  }
  scan_last_insert_id(spans, word == "SET", out);
  out.may_change_last_insert_id = out.may_change_last_insert_id || out.sets_last_insert_id ||
                                  word == "INSERT" || word == "REPLACE" || word == "LOAD" ||
                                  word == "CALL" || word == "EXECUTE" || word == "CREATE";
  out.read_back = !out.settings.empty() || (assigns && !out.user_variables.empty()) ||
                  word == "CALL" || word == "EXECUTE";
  return out;
}

bool seeds_next_statement(std::string_view statement) {
  const std::string_view code = statement_code(statement);
  if (code.size() < 4 || !upper_is(code.substr(0, 3), "SET") || script::is_word_byte(code[3]))
    return false;
  SessionChange change;
  scan_set_list(core::ascii_upper(code.substr(3)), change);
  return change.seeds_random;
}

bool statement_only_reads(std::string_view statement) {
  std::string_view u = statement_code(statement);
  while (u.starts_with('(')) u = core::trim_unicode_space(u.substr(1));
  const std::string word =
      core::ascii_upper(u.substr(0, std::min(u.size(), u.find_first_of(" \t\r\n(/-#"))));
  for (std::string_view read :
       {"SELECT", "SHOW", "DESC", "DESCRIBE", "EXPLAIN", "WITH", "VALUES", "TABLE", "HELP"})
    if (word == read) return true;
  return false;
}

void ScriptSessionState::note(const SessionChange& change) {
  if (change.use) {
    use_ = change.use;
    database_ = change.use_database.value_or("");
    no_database_ = false;
  }
  if (change.drops_database && !no_database_ && *change.drops_database == database_) {
    use_.reset();
    no_database_ = true;
  }
  for (const std::string& n : change.user_variables) add_once(user_variables_, n);
  for (const std::string& n : change.settings) add_once(settings_, n);
  for (const std::string& n : change.released) {
    std::erase(settings_, n);
    literals_.erase(n);
  }
}

bool ScriptSessionState::notes(std::string_view setting) const {
  return std::find(settings_.begin(), settings_.end(), setting) != settings_.end();
}

bool ScriptSessionState::insert_id_pending() const {
  if (!notes("insert_id")) return false;
  const auto it = literals_.find("insert_id");
  return it == literals_.end() || it->second != "0";
}

std::string ScriptSessionState::read_back_sql_of(const std::vector<std::string>& settings) {
  std::string out;
  for (const std::string& n : settings)
    out += (out.empty() ? "SELECT " : ", ") + read_back_column("@@SESSION." + n);
  return out;
}

void ScriptSessionState::take_settings(const std::vector<std::string>& settings,
                                       const engines::TextRow& row) {
  if (row.size() != settings.size())
    throw Error("The HTTP tunnel read back the script's session variables short.");
  for (size_t i = 0; i < settings.size(); ++i) literals_[settings[i]] = literal_of(row[i]);
}

std::string ScriptSessionState::read_back_sql() const {
  std::string out;
  for (const std::string& n : user_variables_)
    out += (out.empty() ? "SELECT " : ", ") + read_back_column(user_variable(n));
  for (const std::string& n : settings_)
    out += (out.empty() ? "SELECT " : ", ") + read_back_column("@@SESSION." + n);
  return out;
}

void ScriptSessionState::take(const engines::TextRow& row) {
  if (row.size() != user_variables_.size() + settings_.size())
    throw Error("The HTTP tunnel read back the script's session variables short.");
  size_t i = 0;
  for (const std::string& n : user_variables_) literals_["@" + n] = literal_of(row[i++]);
  for (const std::string& n : settings_) literals_[n] = literal_of(row[i++]);
}

std::string ScriptSessionState::last_insert_id_read_sql() {
  return read_back_sql_of({"last_insert_id"});
}

void ScriptSessionState::take_last_insert_id(const engines::TextCell& cell, bool set_outright) {
  std::string value = literal_of(cell);
  if (!cell || !cell->starts_with('X'))
    throw Error("The HTTP tunnel read back LAST_INSERT_ID() in a form it cannot set again.");
  if (last_insert_id_ || set_outright || value != "0") last_insert_id_ = std::move(value);
}

std::vector<std::string> ScriptSessionState::statements() const {
  std::vector<std::string> out;
  if (use_) out.push_back(*use_);
  for (const std::string& n : user_variables_)
    if (auto it = literals_.find("@" + n); it != literals_.end())
      out.push_back(fmt::format("SET {} = {}", user_variable(n), it->second));
  // A collation after its character set: setting the set puts its default
  // collation in place.
  std::vector<std::string> settings = settings_;
  std::stable_partition(settings.begin(), settings.end(),
                        [](const std::string& n) { return !n.starts_with("collation_"); });
  for (const std::string& n : settings)
    if (auto it = literals_.find(n); it != literals_.end()) {
      // An insert_id used up reads 0; setting it so would not leave it unset.
      if (n == "insert_id" && it->second == "0") continue;
      out.push_back(fmt::format("SET SESSION {} = {}", n, it->second));
    }
  // A fresh session's value is 0 already.
  if (last_insert_id_ && *last_insert_id_ != "0")
    out.push_back("SET SESSION last_insert_id = " + *last_insert_id_);
  return out;
}

}  // namespace quorsql::connections
