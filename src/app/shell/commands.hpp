// Registers the shell's commands in the application's table:
// get_app_version (at once), select_folder, pick_db_file, pick_sql_file
// (short tasks), pick_save_sql_file and open_detached_window (tasks).
#pragma once

#include "command/command_table.hpp"

namespace quorsql::app::shell {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::app::shell
