// What renaming a database would involve: the plan the rename dialog
// shows before the user confirms. The MySQL-family inventory (tables,
// views, triggers, routines, events and the accounts holding grants on the
// database) is also the first step of the move-based rename.
//
// Read-only: nothing on the server changes and no pool is closed. Safe
// from any worker thread; failures throw Error with the server's text.
#pragma once

#include <string>
#include <string_view>

#include "admin/rename_executor.hpp"
#include "admin/rename_records.hpp"
#include "records/connection.hpp"

namespace quorsql::admin {

// 'user'@'host' with each part as a MySQL string literal; a MariaDB role
// (empty host on a mariadb profile) is the quoted name alone.
std::string grant_account_literal(records::DbType engine, std::string_view user,
                                  std::string_view host);

// The inventory of `database` read on `server`. Fails only when the
// tables, triggers or routines cannot be read; unreadable events give an
// empty list, unreadable grant tables set grants_unreadable.
// REQUIRES: a MySQL-family profile.
RenameDatabasePlan build_rename_plan(RenameExecutor& server, records::DbType engine,
                                     const std::string& database);

// The body of rename_database_plan, by engine.
RenameDatabasePlan rename_database_plan(const records::Connection& conn,
                                        const std::string& database);

}  // namespace quorsql::admin
