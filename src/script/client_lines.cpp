/*
 * Recognises the lines a script addresses to its client and reads their arguments by plain byte
 * scans. included_file builds on include_argument, adding psql's quotes and the MySQL client's
 * trailing semicolons. Results typed as string_view point into the caller's text, which must
 * outlive them; the readers that take quotes off return strings of their own.
 */
#include "script/client_lines.hpp"

#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::script {

bool is_copy_from_stdin(std::string_view statement) {
  std::string upper = core::ascii_upper(statement.substr(0, 4096));
  // The last FROM counts, so one in a query before it does not mislead the test. Only the first
  // 4096 bytes are searched.
  std::size_t from = upper.rfind(" FROM ");
  if (from == std::string::npos) return false;
  std::string_view rest = core::trim_unicode_space(std::string_view(upper).substr(from + 6));
  return rest.starts_with("STDIN") && (rest.size() == 5 || !is_word_byte(rest[5]));
}

std::optional<std::string_view> include_argument(std::string_view line, ScriptDialect dialect) {
  auto after = [&](std::string_view command, bool blank_needed) -> std::optional<std::string_view> {
    if (line.size() < command.size() ||
        !core::iequals_ascii(line.substr(0, command.size()), command))
      return std::nullopt;
    std::string_view rest = line.substr(command.size());
    // With a blank needed, "sources" is not "source"; "\\.file" passes without one.
    if (!rest.empty() && !core::is_ascii_space(rest[0]) && blank_needed) return std::nullopt;
    return core::trim_unicode_space(rest);
  };
  if (dialect == ScriptDialect::mysql_family) {
    if (auto rest = after("source", true)) return rest;
    return after("\\.", false);
  }
  if (dialect == ScriptDialect::postgres) {
    // Longer commands come first: the first prefix that matches decides, and "\\include" tried on
    // "\\include_relative f" would meet "_" instead of a blank and answer nothing.
    for (std::string_view command : {"\\include_relative", "\\include", "\\ir", "\\i"})
      if (line.starts_with(command)) return after(command, true);
  }
  return std::nullopt;
}

bool is_psql_connect(std::string_view line) {
  for (std::string_view command : {"\\connect", "\\c"}) {
    if (!line.starts_with(command)) continue;
    std::string_view rest = line.substr(command.size());
    if (rest.empty() || core::is_ascii_space(rest[0])) return true;
  }
  return false;
}

std::optional<std::string_view> delimiter_command(std::string_view line) {
  // Ten bytes are the nine of the keyword and one blank. "DELIMITER $$ x" gives "$$".
  if (line.size() < 10 || !core::istarts_with_ascii(line, "DELIMITER") ||
      !core::is_ascii_space(line[9]))
    return std::nullopt;
  std::string_view rest = core::trim_unicode_space(line.substr(9));
  std::size_t end = 0;
  while (end < rest.size() && !core::is_ascii_space(rest[end])) ++end;
  return rest.substr(0, end);
}

std::optional<std::string> included_file(std::string_view statement, ScriptDialect dialect) {
  auto rest = include_argument(statement, dialect);
  if (!rest) return std::nullopt;
  std::string_view name = *rest;
  if (dialect == ScriptDialect::mysql_family) {
    // The client takes the rest of the line; a ";" after the name is the
    // habit of people who end every line with one.
    while (name.ends_with(';'))
      name = core::trim_unicode_space_end(name.substr(0, name.size() - 1));
    return std::string(name);
  }
  // psql: one argument, '...' with '' for a quote inside, or a bare word.
  if (name.starts_with('\'')) {
    std::string out;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] == '\'') {
        // A doubled quote is one quote of the name, a single one ends it: 'it''s.sql' gives
        // it's.sql, and text after the closing quote is ignored.
        if (i + 1 < name.size() && name[i + 1] == '\'') {
          out += '\'';
          ++i;
          continue;
        }
        break;
      }
      out += name[i];
    }
    return out;
  }
  std::size_t end = 0;
  while (end < name.size() && !core::is_ascii_space(name[end])) ++end;
  return std::string(name.substr(0, end));
}

std::string psql_connect_database(std::string_view line) {
  std::string_view rest = line.substr(line.starts_with("\\connect") ? 8 : 2);
  // psql's arguments: blank-separated words, '...' and "..." quoted with the
  // quote doubled inside, a trailing ";" of an unquoted word dropped.
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < rest.size() && core::is_ascii_space(rest[i])) ++i;
    if (i >= rest.size()) break;
    std::string arg;
    // Only semicolons outside quotes may be dropped: "a;"; collects a;; with a tail of 1, so one
    // is removed and the quoted one stays.
    std::size_t unquoted_tail = 0;  // bytes at the end written outside quotes
    while (i < rest.size() && !core::is_ascii_space(rest[i])) {
      const char c = rest[i];
      if (c != '"' && c != '\'') {
        arg += rest[i++];
        ++unquoted_tail;
        continue;
      }
      // Quoted and bare parts that touch form one argument, so the tail count starts again after
      // each quoted part.
      unquoted_tail = 0;
      for (++i; i < rest.size(); ++i) {
        if (rest[i] == c) {
          if (i + 1 < rest.size() && rest[i + 1] == c) {
            arg += c;
            ++i;
            continue;
          }
          break;
        }
        arg += rest[i];
      }
      if (i < rest.size()) ++i;
    }
    for (; unquoted_tail > 0 && arg.ends_with(';'); --unquoted_tail) arg.pop_back();
    args.push_back(std::move(arg));
  }
  // This option is skipped only as the first argument, before the database is looked for.
  if (!args.empty() && args[0].starts_with("-reuse-previous=")) args.erase(args.begin());
  auto refuse = [&] {
    return Error::format(
        "Cannot follow the script's line \"{}\": a restore switches only to another database "
        "with the profile's own server and user.",
        line);
  };
  // Further arguments pass only as "-" or empty, which name no other user, host or port: "\\c db -
  // -" is accepted, "\\c db bob" refused.
  for (std::size_t k = 1; k < args.size(); ++k)
    if (args[k] != "-" && !args[k].empty()) throw refuse();
  if (args.empty() || args[0] == "-") return {};
  if (args[0].find('=') != std::string::npos || args[0].starts_with("postgresql://") ||
      args[0].starts_with("postgres://"))
    throw refuse();
  return args[0];
}

CopyFromStdin copy_from_stdin_parts(std::string_view statement) {
  // The first ";\n" ends the command, so later ones stay in the data. Both bytes are skipped;
  // without them the data is empty.
  const std::size_t end = statement.find(";\n");
  if (end == std::string_view::npos) return {statement, {}};
  return CopyFromStdin{statement.substr(0, end), statement.substr(end + 2)};
}

}  // namespace quorsql::script
