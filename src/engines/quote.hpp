// Identifier quoting per engine: backticks for the MySQL family, double
// quotes for PostgreSQL and SQLite, brackets for SQL Server. A quote
// character inside the name is doubled, never dropped, so a name like a`b
// reaches table a`b and nothing else. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::engines {

// The whole name as one identifier: dots, spaces and "[" stay inside (a
// qualified name is quoted by its caller part by part). Never fails.
std::string quote_ident(records::DbType engine, std::string_view name);

// "qualifier"."name" (a database or schema and an object in it), each part
// quoted by quote_ident; an empty qualifier gives the quoted name alone.
// Never fails.
std::string quote_qualified(records::DbType engine, std::string_view qualifier,
                            std::string_view name);

// Each text as an SQL string literal: a single quote on each side, every
// single quote inside doubled (PostgreSQL, SQLite and standard SQL; the
// MySQL family escapes with mysql_quote_literal). Never fails.
std::vector<std::string> quote_literals(const std::vector<std::string>& texts);

// The name as it may stand inside a "-- " comment line: every control
// character (line breaks included) becomes a space, so a name can never end
// the comment and start a statement. Never fails.
std::string comment_text(std::string_view name);

// The one MySQL-family string literal: every backslash and every single
// quote doubled, a carriage return written \r and a NUL \0, the whole in
// single quotes, so that the stock client loads it byte for byte too. It
// parses as written in every session that has NO_BACKSLASH_ESCAPES off,
// which the program's sessions and the tunnel endpoint make sure of.
std::string mysql_quote_literal(std::string_view text);
// The same literal appended to `out`, for writers of long texts.
void append_mysql_quote_literal(std::string& out, std::string_view text);

// The one SQLite text literal of the program's scripts: single quotes
// doubled, and each run of carriage returns written as char(13, ...) joined
// to the quoted pieces with ||, which the sqlite3 shell would otherwise drop
// at a line's end ("'a'||char(13)||'\nb'"). An expression of type TEXT,
// fit wherever a value may stand. Never fails.
std::string sqlite_quote_literal(std::string_view text);
void append_sqlite_quote_literal(std::string& out, std::string_view text);

}  // namespace quorsql::engines
