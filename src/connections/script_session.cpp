#include "connections/script_session.hpp"

#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::connections {
namespace {

// A trimmed statement without the "/*!NNNNN" and the closing "*/" of a
// MySQL executable comment around it, trimmed again.
std::string_view executable_comment_body(std::string_view t) {
  if (!t.starts_with("/*!")) return t;
  t = script::past_executable_comment_opener(t);
  if (t.ends_with("*/")) t.remove_suffix(2);
  return core::trim_unicode_space(t);
}

// The statement without an executable comment around it, upper-cased,
// blanks folded to single spaces and a final ";" dropped.
std::string plain_upper(std::string_view statement) {
  auto without_semicolons = [](std::string_view v) {
    v = core::trim_unicode_space(v);
    while (v.ends_with(';')) v = core::trim_unicode_space(v.substr(0, v.size() - 1));
    return v;
  };
  const std::string_view t =
      without_semicolons(executable_comment_body(without_semicolons(statement)));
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
      if (c == '\\' && quote != '`') ++i;
      else if (c == quote) quote = 0;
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
    if (value == "0" || value == "OFF" || value == "FALSE") setting = 0;
    else if (value == "1" || value == "ON" || value == "TRUE") setting = 1;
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
    const bool chain = u.find(" AND CHAIN") != std::string::npos &&
                       u.find(" AND NO CHAIN") == std::string::npos;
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

void track_session_statement(SessionList& session, const std::string& statement) {
  const std::string_view t = executable_comment_body(core::trim_unicode_space(statement));
  if (t.empty()) return;
  const std::string upper = core::ascii_upper(t);
  std::string_view u = upper;
  if (u.size() < 4) return;
  std::string key;
  if (u.starts_with("USE ")) {
    key = "use";
  } else if (u.starts_with("SET ")) {
    std::string_view r = core::trim_unicode_space_start(u.substr(4));
    for (std::string_view skip : {"GLOBAL ", "@@GLOBAL.", "PASSWORD", "ROLE", "DEFAULT ROLE",
                                  "STATEMENT ", "TRANSACTION", "AUTOCOMMIT"})
      if (r.starts_with(skip)) return;
    if (r.starts_with("SESSION "))
      r.remove_prefix(8);
    else if (r.starts_with("LOCAL "))
      r.remove_prefix(6);
    if (r.starts_with("@@SESSION."))
      r.remove_prefix(10);
    else if (r.starts_with("@@"))
      r.remove_prefix(2);
    if (r.starts_with("NAMES") || r.starts_with("CHARACTER SET") || r.starts_with("CHARSET")) {
      key = "names";
    } else {
      key = core::ascii_lower(core::trim_unicode_space(r.substr(0, r.find('='))));
      if (key.empty()) return;
    }
  } else {
    return;
  }
  std::erase_if(session, [&](const auto& entry) { return entry.first == key; });
  session.emplace_back(std::move(key), statement);
}

}  // namespace quorsql::connections
