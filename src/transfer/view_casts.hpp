// PostgreSQL's `operand::type` casts in a view's text, written the way the
// MySQL family reads them: CAST(operand AS type). Read through the script
// lexer, so literals, quoted names and comments stay as written.
//
// A cast is rewritten only where its operand is a name (qualified or not),
// a literal, a number, a function call, one parenthesised group or a cast
// already rewritten, and its type is one whose values the MySQL family's
// CAST gives as PostgreSQL does (integers, real and double, numeric as the
// transfer maps its columns, text and varchar, date, time and timestamp
// without time zone).
// Every other cast stays as written, so the destination refuses the view
// and the copy reports it.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::transfer {

// The MySQL-family CAST target for a PostgreSQL type text ("numeric(10,2)",
// "character varying(20)", "timestamp(0) without time zone"); none for a
// type this rewrite leaves alone.
std::optional<std::string> mysql_cast_target(std::string_view pg_type);

std::string pg_casts_as_mysql(std::string_view view_text);

}  // namespace quorsql::transfer
