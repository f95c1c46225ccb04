// The SQL Server branch of the SQL editor's run: each call logs in anew
// (SQL Server clients are never pooled). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "query/spooler.hpp"
#include "records/connection.hpp"

namespace quorsql::query {

// Spools every row of the first result set that has rows; an empty
// result still gives its columns. Throws Error with the client's text.
void stream_mssql_rows(const records::Connection& conn, const std::string& database,
                       std::string_view sql, Spooler& out);
// Runs the text as one batch; answers the rows the server reports changed.
uint64_t mssql_exec_count(const records::Connection& conn, const std::string& database,
                          std::string_view sql);

}  // namespace quorsql::query
