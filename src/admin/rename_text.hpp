// The statement and file texts of a database rename, built without a
// server: name checks, the retargeting of grant lines from the old schema
// to the new one (definitions follow dump_text/definition_retarget.hpp),
// the revokes of a grant line, the native rename statements and the
// definitions backup text. Pure; safe from any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/sql_lexer.hpp"

namespace quorsql::admin {

// One object definition read before a MySQL-family rename, as SHOW CREATE
// gave it. `kind` is "TRIGGER", "VIEW", "EVENT", "PROCEDURE" or "FUNCTION";
// `sql_mode` is absent for views.
struct SavedDefinition {
  std::string kind;
  std::string name;
  std::string definition;
  std::optional<std::string> sql_mode;

  bool operator==(const SavedDefinition&) const = default;
};

// One SHOW GRANTS line that names the old schema, and the account text
// (as the plan writes it) it was read for.
struct GrantLine {
  std::string account;
  std::string line;

  bool operator==(const GrantLine&) const = default;
};

// None when `new_name` is acceptable, else the message: empty, blank at an
// end, equal to the old name, or holding ` " ] / \.
std::optional<std::string> validate_new_database_name(std::string_view old_name,
                                                      std::string_view new_name);

// "_" -> "\_", then "%" -> "\%"; a backslash already there is kept.
std::string escape_like_wildcards(std::string_view name);
// Every "`old`." (and its wildcard-escaped form) becomes "`new`." (and its
// escaped form). Unqualified names are left to the default schema.
std::string retarget_schema_references(std::string_view text, std::string_view old_name,
                                       std::string_view new_name);
// True when a text literal of the definition still holds "old." or
// "`old`." (dynamic SQL the rename cannot rewrite).
bool literal_names_schema(std::string_view definition, std::string_view old_name,
                          script::MysqlQuoting quoting = {});
// A SHOW GRANTS line re-issued for the new name: a grant on the whole
// database names it with "\", "_" and "%" escaped (mysql_grant_database),
// whichever form the old line had; objects inside it as
// retarget_schema_references writes them.
std::string retarget_grant_line(std::string_view line, std::string_view old_name,
                                std::string_view new_name);
// True when a SHOW GRANTS line grants on the schema, or on a routine in it,
// under either of its written forms.
bool grant_line_names_schema(std::string_view line, std::string_view schema);
// The REVOKE (and REVOKE GRANT OPTION) statements that undo one GRANT
// line; empty for a line that is no plain GRANT ... ON ... TO.
std::vector<std::string> revoke_statements_for_grant(std::string_view line);

// "ALTER DATABASE \"old\" RENAME TO \"new\"", double quotes doubled.
std::string pg_rename_statement(std::string_view old_name, std::string_view new_name);

// The name with every character that is no Unicode letter or digit and no
// "-" replaced by "_" (one "_" per character, an invalid byte sequence
// counting as one character).
std::string file_name_form(std::string_view name);
// "quorsql_rename_{file_name_form(old)}_{%Y%m%d_%H%M%S}.sql".
std::string rename_backup_file_name(std::string_view old_name, const std::tm& local_time);
// The whole backup file: header, every definition between DELIMITER ;;
// lines (each after its saved sql_mode), then the grant lines.
// `definitions` are in file order (routines, views, triggers, events).
std::string build_rename_backup_text(std::string_view old_name, std::string_view new_name,
                                     const std::vector<SavedDefinition>& definitions,
                                     const std::vector<GrantLine>& grants,
                                     const std::tm& local_time);

}  // namespace quorsql::admin
