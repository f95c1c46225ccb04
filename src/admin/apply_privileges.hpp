// apply_privilege_changes: runs the statements of privilege_statements one
// after another. There is no transaction: statements that ran before a
// failure stay in force, and the error says which ones they were.
//
// Safe from any thread; no state between calls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "admin/privileges.hpp"
#include "records/connection.hpp"

namespace quorsql::admin {

// Answers the number of statements run. MySQL family: all on the pool of
// "mysql", then FLUSH PRIVILEGES (its failure ignored). PostgreSQL: each on
// the pool of its statement's database. Throws apply_failure_text on the
// first failing statement; kAccountsUnsupported for SQLite and SQL Server.
size_t apply_privilege_changes(const records::Connection& conn,
                               const std::vector<PrivilegeChange>& changes);

// "{error}\n\n{statement}\n\n({i} / {n})", then, when statements ran
// before it, a line saying so and those statements, one per line.
// `failed` counts from 0.
std::string apply_failure_text(const std::string& error,
                               const std::vector<PrivilegeStatement>& statements, size_t failed);

}  // namespace quorsql::admin
