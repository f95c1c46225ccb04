// The sessions of a server: get_process_list and kill_process on the
// MySQL family (pool or HTTP tunnel), PostgreSQL and SQL Server. SQLite has
// no sessions and is refused.
//
// Safe from any thread; no state between calls. Failures throw Error with
// the pool's, driver's or tunnel's text unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/admin_rows.hpp"
#include "catalog/text_rows.hpp"
#include "records/connection.hpp"

namespace quorsql::admin {

using catalog::ProcessInfo;

// Rows of the pg_stat_activity query, read by column name.
std::vector<ProcessInfo> pg_process_rows(const catalog::TextRows& rows);

std::vector<ProcessInfo> get_process_list(const records::Connection& conn);
// Ends the session (MySQL family and SQL Server: KILL, the whole
// connection; PostgreSQL: pg_terminate_backend, which only warns about an
// unknown pid).
void kill_process(const records::Connection& conn, uint64_t process_id);

}  // namespace quorsql::admin
