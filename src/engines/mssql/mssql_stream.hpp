// SQL Server statements run for the SQL editor (SQL Server clients are
// never pooled: every run logs in anew). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/mssql/mssql_client.hpp"
#include "engines/row_sink.hpp"
#include "records/connection.hpp"

namespace quorsql::engines::mssql {

// Spools every row of the first result set that has rows; an empty
// result still gives its columns. Throws Error with the client's text.
void stream_mssql_rows(MssqlClient& client, std::string_view sql, RowSink& out);
// Runs the text as one batch; answers the rows the server reports changed.
uint64_t mssql_exec_count(const records::Connection& conn, const std::string& database,
                          std::string_view sql);

}  // namespace quorsql::engines::mssql
