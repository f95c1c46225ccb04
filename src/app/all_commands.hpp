// The application's command table: every module's commands in one place.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::app {

// Calls every module's register_commands(table). Each module adds its own
// commands; a name added twice throws std::logic_error.
void register_all_commands(command::CommandTable& table);

// The process-wide table, filled by register_all_commands on first use and
// never changed afterwards. Safe to call from any thread.
const command::CommandTable& app_command_table();

}  // namespace quorsql::app
