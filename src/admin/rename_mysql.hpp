// Renaming a MySQL or MariaDB schema, which has no rename statement: the
// definitions are saved to a backup file, a new schema is created, the
// triggers are dropped and every table moves with one RENAME TABLE; then
// defaults, routines, views, triggers, events and grants are recreated for
// the new schema and the old one is dropped when nothing failed and no
// table is left in it. A failure before the tables moved is rolled back.
//
// One blocking call on a worker thread; every statement waits for the one
// before. Progress goes to `progress` (when set) from the same thread.
#pragma once

#include <functional>
#include <string>

#include "admin/rename_records.hpp"
#include "records/connection.hpp"

namespace quorsql::admin {

using RenameProgressSink = std::function<void(const RenameProgress&)>;

// Answers the result (also after a rollback, with renamed false). Throws
// Error only while nothing on the server has changed (or what changed was
// dropped again).
// REQUIRES: a MySQL-family profile; names already checked by
// validate_new_database_name.
RenameDatabaseResult rename_mysql_database(const RenameProgressSink& progress,
                                           const records::Connection& conn,
                                           const std::string& old_name,
                                           const std::string& new_name);

}  // namespace quorsql::admin
