// The knowledge add-on's IPC commands (knowledge_status, knowledge_infer,
// knowledge_insert_batch, ...), each a thin reader of its arguments around
// the function of the same name.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::assistant::knowledge {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::assistant::knowledge
