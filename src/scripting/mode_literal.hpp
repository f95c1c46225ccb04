// The blocks that re-create a MySQL-family routine, trigger or view under
// the sql_mode and the character set it was created with, and the note of
// a definition that still names its database. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "dump_text/definition_retarget.hpp"

namespace quorsql::scripting {

// The mode as the body of a single-quoted literal: backslashes doubled,
// then single quotes doubled.
std::string mode_literal_body(std::string_view mode);

// Saves the session's sql_mode, sets `mode`, runs `create` between
// "DELIMITER ;;" and "DELIMITER ;" (so its body may hold ";"), and restores
// the saved mode.
std::string mode_wrapped(std::string_view mode, std::string_view create);

// `block` between a save of the session's character_set_client,
// character_set_results and collation_connection with "SET NAMES <charset>"
// and "SET collation_connection = <collation>" (the character_set_client
// and collation_connection of the object's SHOW CREATE), and their
// restore. `create` is
// the object's statement inside the block. The script itself is UTF-8, so
// a statement with other than ASCII text under a character set that is not
// UTF-8 keeps the client at utf8mb4 and takes only the collation, which
// its string literals follow. `block` alone when the server named no
// character set.
std::string names_wrapped(std::string_view charset, std::string_view collation,
                          std::string_view create, std::string block);

// A dump's definition is loaded into any database: one that still names
// its own (kept as written, see definition_retarget.hpp) is said in a
// comment line before it, "-- KIND name: ...". "" when none was kept.
std::string kept_reference_comment(std::string_view kind, std::string_view name,
                                   const dump_text::RetargetedDefinition& definition,
                                   std::string_view database);

}  // namespace quorsql::scripting
