// Removing the DEFINER clause from a CREATE statement, so an account
// without SUPER / SET USER can still create the object as itself. Pure;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorsql::query {

// When the text (ASCII upper-cased) holds "DEFINER" and "CREATE" and one of
// TRIGGER, PROCEDURE, FUNCTION, VIEW, EVENT, and its first word is not
// INSERT, UPDATE, SELECT or REPLACE: the text without its first
// "DEFINER = account" clause (account quoted or bare, with or without
// @host, or CURRENT_USER[()]); otherwise an unchanged copy. Quoted text is
// never searched, and "SQL SECURITY DEFINER" is not a clause.
std::string strip_definer_in_create(std::string_view sql);

}  // namespace quorsql::query
