/*
 * Builds and checks the texts of a rename by working on strings alone. Most of the retargeting
 * rests on one plain replacement of the backquoted schema name followed by a dot, done once for
 * the plain name and once for its wildcard-escaped form, since grants can be written either way.
 * Grant lines need an extra pass before that, because a grant on a whole database is a pattern and
 * one on an object is not. The backup text puts definitions and grants into a script for a client
 * that understands DELIMITER.
 */
#include "admin/rename_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "admin/privileges.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::admin {
namespace {

// Plain text replacement, left to right, without overlap.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text would match at every position without moving forward, and the loop would
  // never end.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search goes on after the match in the source, never in the inserted text, so replacing
    // "_" by "\_" ends although the new text contains the old one.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The closing backquote and the dot belong to the match: the prefix for shop does not match
// `shop2`. in a definition.
std::string schema_prefix(std::string_view name) {
  return engines::quote_ident(records::DbType::mysql, name) + ".";
}

// strftime returns 0 when the result does not fit, which gives an empty string. With a four-digit
// year the two formats used here need 15 and 19 characters of the 64.
std::string time_text(const std::tm& t, const char* format) {
  std::array<char, 64> buf{};
  size_t n = std::strftime(buf.data(), buf.size(), format, &t);
  return std::string(buf.data(), n);
}

}  // namespace

std::optional<std::string> validate_new_database_name(std::string_view old_name,
                                                      std::string_view new_name) {
  const std::string_view trimmed = core::trim_unicode_space(new_name);
  if (trimmed.empty()) return "The new name is empty.";
  // Comparing lengths after trimming catches Unicode spaces at either end. A name of spaces alone
  // has already been reported as empty.
  if (trimmed.size() != new_name.size()) return "The new name must not start or end with a space.";
  if (new_name == old_name) return "The new name is the same as the old one.";
  if (new_name.find_first_of("`\"]/\\") != std::string_view::npos)
    return "The new name contains a character that is not allowed (` \" ] / \\).";
  return std::nullopt;
}

// Neither replacement inserts the character the other one looks for, so nothing is escaped twice:
// a_b% becomes a\_b\%.
std::string escape_like_wildcards(std::string_view name) {
  return replace_all(replace_all(name, "_", "\\_"), "%", "\\%");
}

std::string retarget_schema_references(std::string_view text, std::string_view old_name,
                                       std::string_view new_name) {
  // Renaming app_db to shop_db, this pass turns `app_db`.`t` into `shop_db`.`t`, and the next
  // turns `app\_db`. into `shop\_db`. so that each place keeps the form it had.
  std::string out = replace_all(text, schema_prefix(old_name), schema_prefix(new_name));
  return replace_all(out, schema_prefix(escape_like_wildcards(old_name)),
                     schema_prefix(escape_like_wildcards(new_name)));
}

bool literal_names_schema(std::string_view definition, std::string_view old_name,
                          script::MysqlQuoting quoting) {
  script::SqlLexer lexer(script::ScriptDialect::mysql_family, quoting);
  const std::string bare = std::string(old_name) + ".";
  const std::string quoted = schema_prefix(old_name);
  // The lexer moves pos past each span. Only text literals are searched, because names outside
  // them can be retargeted. With the old name shop, a literal holding "FROM shop.t" counts, while
  // "FROM myshop.t" does not, as a word byte stands before the match.
  for (size_t pos = 0; pos < definition.size();) {
    const script::Span span = lexer.next(definition, pos);
    if (span.kind != script::SpanKind::text) continue;
    if (span.bytes.find(quoted) != std::string_view::npos) return true;
    // A bare name counts only as a whole word.
    for (size_t at = span.bytes.find(bare); at != std::string_view::npos;
         at = span.bytes.find(bare, at + 1))
      if (at == 0 || !script::is_word_byte(span.bytes[at - 1])) return true;
  }
  return false;
}

std::string retarget_grant_line(std::string_view line, std::string_view old_name,
                                std::string_view new_name) {
  // The server reads the database of a database-level grant as a pattern:
  // written as the privilege screen writes it, `app_db` cannot also grant
  // on `appXdb`.
  const std::string to = mysql_grant_database(new_name) + ".*";
  // Whole-database grants have to be handled before the general retargeting, which would otherwise
  // consume the old prefix and leave the new name unescaped. For shop_db, `app_db`.* becomes
  // `shop\_db`.*, while `app_db`.`t` becomes `shop_db`.`t`.
  std::string out = replace_all(line, schema_prefix(old_name) + "*", to);
  out = replace_all(out, schema_prefix(escape_like_wildcards(old_name)) + "*", to);
  return retarget_schema_references(out, old_name, new_name);
}

bool grant_line_names_schema(std::string_view line, std::string_view schema) {
  for (const std::string& prefix :
       {schema_prefix(schema), schema_prefix(escape_like_wildcards(schema))}) {
    // The keyword in front ties the name to the object of the grant, so the same name elsewhere in
    // the line is no match. Routine grants put PROCEDURE or FUNCTION between ON and the name.
    for (const char* on : {" ON ", " ON PROCEDURE ", " ON FUNCTION "}) {
      if (line.find(std::string(on) + prefix) != std::string_view::npos) return true;
    }
  }
  return false;
}

// GRANT SELECT ON `shop`.* TO 'app'@'%' WITH GRANT OPTION gives two statements: REVOKE SELECT ON
// `shop`.* FROM 'app'@'%' and REVOKE GRANT OPTION ON `shop`.* FROM 'app'@'%'. The option is cut
// off first, since it would otherwise end up in the grantee.
std::vector<std::string> revoke_statements_for_grant(std::string_view line) {
  std::string_view s = core::trim_unicode_space(line);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  bool grant_option = false;
  constexpr std::string_view kOption = " WITH GRANT OPTION";
  if (s.ends_with(kOption)) {
    s.remove_suffix(kOption.size());
    grant_option = true;
  }
  if (s.size() < 6 || !s.starts_with("GRANT ")) return {};
  s.remove_prefix(6);
  // A role grant such as GRANT `reader` TO 'app'@'%' has no ON part and gives no statements.
  const size_t on = s.find(" ON ");
  if (on == std::string_view::npos) return {};
  const size_t to = s.rfind(" TO ");
  // TO has to start at or after the end of " ON ", or the length of the object part below would
  // wrap around as an unsigned number.
  if (to == std::string_view::npos || to < on + 4) return {};
  const std::string privileges(s.substr(0, on));
  const std::string object(s.substr(on + 4, to - on - 4));
  const std::string grantee(s.substr(to + 4));
  std::vector<std::string> out{"REVOKE " + privileges + " ON " + object + " FROM " + grantee};
  if (grant_option) out.push_back("REVOKE GRANT OPTION ON " + object + " FROM " + grantee);
  return out;
}

std::string pg_rename_statement(std::string_view old_name, std::string_view new_name) {
  return "ALTER DATABASE " + engines::quote_ident(records::DbType::postgres, old_name) +
         " RENAME TO " + engines::quote_ident(records::DbType::postgres, new_name);
}

std::string file_name_form(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    const core::Utf8Char c = core::decode_utf8(name, i);
    if (c.length == 0) {
      out.push_back('_');
      // Skips the whole broken sequence at once, so it yields a single underscore and the loop
      // still advances.
      i += core::utf8_invalid_length(name, i);
      continue;
    }
    const auto cp = static_cast<UChar32>(c.code_point);
    const int8_t type = u_charType(cp);
    // Letters of any script stay, as do digits and number signs such as ². Spaces, slashes and
    // dots do not: "app db/1-ü" becomes "app_db_1-ü".
    const bool keep = cp == '-' || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
                      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                      type == U_OTHER_NUMBER;
    if (keep)
      out.append(name.substr(i, c.length));
    else
      out.push_back('_');
    i += c.length;
  }
  return out;
}

std::string rename_backup_file_name(std::string_view old_name, const std::tm& local_time) {
  return "quorsql_rename_" + file_name_form(old_name) + "_" +
         time_text(local_time, "%Y%m%d_%H%M%S") + ".sql";
}

std::string build_rename_backup_text(std::string_view old_name, std::string_view new_name,
                                     const std::vector<SavedDefinition>& definitions,
                                     const std::vector<GrantLine>& grants,
                                     const std::tm& local_time) {
  // Names stand inside comment lines: a line break in one must not start a
  // statement of its own when the file is run.
  std::string out = "-- QuorSQL: rename database `" + engines::comment_text(old_name) + "` -> `" +
                    engines::comment_text(new_name) + "`, " +
                    time_text(local_time, "%Y-%m-%d %H:%M:%S") +
                    "\n-- Definitions as they were before the rename. Tables are moved, not "
                    "copied,\n-- so they are not in this file.\n\nDELIMITER ;;\n";
  for (const auto& d : definitions) {
    out += "\n-- " + d.kind + " " + engines::comment_text(d.name) + "\n";
    // The mode in force when a routine, trigger or event is created decides how its body is
    // parsed, for example whether double quotes enclose a name or a text, so it has to be set
    // before the definition.
    if (d.sql_mode)
      out += "SET SESSION sql_mode = " + engines::mysql_quote_literal(*d.sql_mode) + ";;\n";
    // Bodies may contain single semicolons. The ;; delimiter lets the client send each definition
    // whole, and the plain one is restored before the grants.
    out += d.definition;
    out += ";;\n";
  }
  out += "\nDELIMITER ;\n";
  if (!grants.empty()) {
    out += "\n-- Grants\n";
    for (const auto& g : grants) out += g.line + ";\n";
  }
  return out;
}

}  // namespace quorsql::admin
