// Stops the statement another server session is running, over a
// connection of its own: the pool's may all be held by the very work being
// stopped. Throws the driver's text.
#pragma once

#include <cstdint>
#include <string>

#include "records/connection.hpp"

namespace quorsql::connections {

// KILL QUERY of the MySQL-family session `id`; answers once that session
// has left the statement (at most a few seconds), so nothing of it runs on
// after the caller goes.
void kill_mysql_statement(const records::Connection& conn, const std::string& database,
                          std::uint64_t id);

// pg_cancel_backend of the PostgreSQL backend `pid`.
void cancel_pg_statement(const records::Connection& conn, const std::string& database,
                         std::int32_t pid);

}  // namespace quorsql::connections
