// The lines of a script that belong to the client, not the server: psql's
// \connect, the lines that read another script file, the MySQL client's
// DELIMITER command, and PostgreSQL's COPY ... FROM stdin with the data
// lines after it. The statement splitter finds them with the tests below;
// a restore reads what such a statement names with the readers. Pure text
// work, callable from any thread; only psql_connect_database throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "script/sql_lexer.hpp"

namespace quorsql::script {

// The parts of a statement of kind copy_from_stdin, whose text is the
// command, then ";\n", then its data lines byte for byte as the script
// holds them (line ends included, "\\." left out). The data goes to the
// server as it stands, so no caller may trim it.
// REQUIRES: `statement` is the text of a copy_from_stdin statement.
struct CopyFromStdin {
  std::string_view command;
  std::string_view data;
};
CopyFromStdin copy_from_stdin_parts(std::string_view statement);

// The database a psql "\\c" or "\\connect" line (a psql_connect
// statement) switches to: its first argument with the quotes taken off
// (letter case kept, as psql keeps it) and trailing ";" dropped; empty when
// the line names no database or "-" (the session's own database then).
// Throws quorsql::Error naming the line for what a restore cannot follow
// (another user, host or port, a connection string).
std::string psql_connect_database(std::string_view line);

// The file a client command that reads another script names, as written
// (psql's quotes taken off), for a line the splitter gave as an include:
// "source FILE" and "\\. FILE" of the MySQL family's client, "\\i",
// "\\ir", "\\include" and "\\include_relative" of psql. Empty when the
// command names no file; nothing for a line that is no such command.
std::optional<std::string> included_file(std::string_view statement, ScriptDialect dialect);

// What follows the command word of a client line that reads another file
// (`line` trimmed), blanks trimmed; nothing for any other line.
std::optional<std::string_view> include_argument(std::string_view line, ScriptDialect dialect);

// True for psql's "\\c" or "\\connect" line (trimmed).
bool is_psql_connect(std::string_view line);

// For the MySQL client's DELIMITER command (`line` trimmed): the delimiter
// it sets, empty when it names none. Nothing for any other line; a blank
// must follow the keyword, so a column line like "delimiter_pos int," is
// no such command.
std::optional<std::string_view> delimiter_command(std::string_view line);

// True for "COPY ... FROM stdin" (psql's form: data lines follow the
// statement).
bool is_copy_from_stdin(std::string_view statement);

}  // namespace quorsql::script
