// The block that re-creates a MySQL-family routine or trigger under the
// sql_mode it was created with. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorsql::scripting {

// The mode as the body of a single-quoted literal: backslashes doubled,
// then single quotes doubled.
std::string mode_literal_body(std::string_view mode);

// Saves the session's sql_mode, sets `mode`, runs `create` between
// "DELIMITER ;;" and "DELIMITER ;" (so its body may hold ";"), and restores
// the saved mode.
std::string mode_wrapped(std::string_view mode, std::string_view create);

}  // namespace quorsql::scripting
