// How a statement is run, decided from its text alone. Pure functions; safe
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::query {

// True when the first word of `sql` (after Unicode white space is trimmed,
// fully upper-cased) is SELECT, SHOW, DESC, DESCRIBE, WITH or EXPLAIN. A
// word running on into other characters ("SELECT*", "(SELECT", a leading
// comment) does not count. Only a first guess: it picks how a run starts
// (its cache made before the statement runs); whether rows come is the
// engine's word, so a false answer never drops them.
bool is_row_returning_sql(std::string_view sql);

// True when `sql` is a write that answers rows: an INSERT, REPLACE, UPDATE
// or DELETE with a RETURNING clause (outside quotes, comments and
// parentheses), read by `dialect`'s lexical rules. Such a text is run once,
// as a write, and its rows are its answer.
bool is_write_returning_rows(std::string_view sql, script::ScriptDialect dialect);

// True when `e` is the refusal of a DEFINER that names another account:
// MySQL error 1227. An error that is no MySQL driver error may come from
// the HTTP tunnel, whose errors are text only: its text is tested with
// is_definer_privilege_text.
bool is_definer_privilege_error(const Error& e);

// True when an error text holds "1227", or both "ACCESS DENIED" and
// "SUPER" (ASCII case ignored, plain substrings).
bool is_definer_privilege_text(std::string_view error_text);

// Column name -> cast suffix such as "::uuid"; looked up case-sensitively.
using CastMap = std::map<std::string, std::string, std::less<>>;

// "$<number>" followed by the column's cast suffix when `casts` has one.
std::string pg_placeholder_with_cast(const CastMap& casts, std::string_view column,
                                     uint64_t number);

}  // namespace quorsql::query
