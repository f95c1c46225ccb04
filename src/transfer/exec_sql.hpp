// The one executor of the statements a transfer builds for its
// destination: MySQL-family text is cut into statements by the script
// splitter of the restore (quotes, comments, DELIMITER and compound bodies
// respected) and run in order, over the HTTP tunnel as one batch; the other
// engines receive the text whole. Statements that ran before a failure stay
// applied: no transaction, no retry.
//
// Runs inside the caller's task, on the job's connections::Session or one
// opened for the call (the shared pools, the tunnel, the SQLite file), or
// a SQL Server client of the call; holds no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::transfer {

// Runs `sql` on the job's destination session (any engine but SQL Server).
// Throws Error with the driver's or the tunnel's text unchanged.
void transfer_exec_sql(connections::Session& session, std::string_view sql);

// Runs `sql` on the destination profile for `database`, on a session of
// its own (SQL Server: a client of its own). Throws Error with
// the pool's, the driver's or the tunnel's text unchanged.
void transfer_exec_sql(const records::Connection& destination, const std::string& database,
                       std::string_view sql);

// Creates a copied trigger, routine or view from its definition. MySQL
// family: the definition goes as one statement (a body is never split),
// after "SET SESSION sql_mode" with `sql_mode` when given (the mode it was
// created under, so that || and "..." mean there what they meant on the
// source); the session is reset before it serves anyone else. Other
// engines: transfer_exec_sql. Throws Error as transfer_exec_sql.
void transfer_exec_definition(const records::Connection& destination, const std::string& database,
                              const std::string& definition,
                              const std::optional<std::string>& sql_mode);

// The MySQL-family statements of `sql`, in order, blank ones left out.
std::vector<std::string> mysql_destination_statements(std::string_view sql);

}  // namespace quorsql::transfer
