// The administration IPC commands: list_privilege_types and
// preview_privilege_sql (answered at once, no server), list_privilege_objects,
// list_users, create_user, drop_user, get_scope_privileges,
// apply_privilege_changes, get_process_list, kill_process and
// table_maintenance (tasks on the worker pool).
#pragma once

#include "command/command_table.hpp"

namespace quorsql::admin {

void register_commands(command::CommandTable& table);

}  // namespace quorsql::admin
