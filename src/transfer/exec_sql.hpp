// The one executor of the statements a transfer builds for its
// destination: MySQL-family text is cut into statements by the script
// splitter of the restore (quotes, comments, DELIMITER and compound bodies
// respected) and run in order, over the HTTP tunnel as one batch; the other
// engines receive the text whole. Statements that ran before a failure stay
// applied: no transaction, no retry.
//
// Runs inside the caller's task, on the shared pools (PostgreSQL, and the
// MySQL family through its one session, pool or tunnel),
// a SQLite pool opened for the call or a SQL Server client of the call;
// holds no lock of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::transfer {

// Runs `sql` on the destination profile for `database`. Throws Error with
// the pool's, the driver's or the tunnel's text unchanged.
void transfer_exec_sql(const records::Connection& destination, const std::string& database,
                       std::string_view sql);

// The MySQL-family statements of `sql`, in order, blank ones left out.
std::vector<std::string> mysql_destination_statements(std::string_view sql);

}  // namespace quorsql::transfer
