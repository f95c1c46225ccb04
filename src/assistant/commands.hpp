// The assistant's IPC commands: ai_query, load_ai_connections,
// save_ai_connections, submit_ticket and warm_ticket_endpoint.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::assistant {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::assistant
