// The rename_database command: checks the new name, renames on the server
// (MySQL family by moving the tables, PostgreSQL and SQL Server natively,
// SQLite refused), then closes the old name's cached pools and retargets
// the stored profile, the scheduled tasks and the saved-query folder.
//
// One blocking call on a worker thread. Failures before the rename took
// place throw Error; afterwards every problem is a warning step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "admin/rename_mysql.hpp"
#include "admin/rename_records.hpp"
#include "records/connection.hpp"

namespace quorsql::admin {

// How the scheduled tasks follow a renamed database: answers how many
// tasks were changed, throws the store's error text. The task store lives
// above this module, so the program installs it at start-up.
using TaskRetargeter = std::function<uint32_t(
    const records::Connection& conn, const std::string& old_name, const std::string& new_name)>;
void set_task_retargeter(TaskRetargeter retargeter);

// How long the PostgreSQL branch waits between two forced attempts, and how
// many attempts it makes.
inline constexpr int kPgForcedAttempts = 3;
inline constexpr int kPgRetryPauseMs = 300;

RenameDatabaseResult rename_database(const RenameProgressSink& progress,
                                     const records::Connection& conn, const std::string& old_name,
                                     const std::string& new_name, bool force);

// The stored references after a successful rename; its failures become
// warning steps of `result`. Never throws.
void retarget_after_rename(const records::Connection& conn, const std::string& old_name,
                           const std::string& new_name, RenameDatabaseResult& result);

// The statements of the SQL Server branch, in the order they are sent.
std::string mssql_single_user_sql(const std::string& database);
std::string mssql_modify_name_sql(const std::string& old_name, const std::string& new_name);
std::string mssql_multi_user_sql(const std::string& database);

}  // namespace quorsql::admin
