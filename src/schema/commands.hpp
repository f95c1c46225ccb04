// The IPC commands of object definitions and schema editing.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::schema {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::schema
