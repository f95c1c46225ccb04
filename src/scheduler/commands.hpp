// The scheduler's IPC commands: list_scheduled_tasks, save_scheduled_task,
// delete_scheduled_task, run_scheduled_task.
#pragma once

#include "command/command_table.hpp"

namespace quorsql::scheduler {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::scheduler
