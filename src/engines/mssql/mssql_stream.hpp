// SQL Server statements run for the SQL editor: each call logs in anew
// (SQL Server clients are never pooled). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/row_sink.hpp"
#include "records/connection.hpp"

namespace quorsql::engines::mssql {

// Spools every row of the first result set that has rows; an empty
// result still gives its columns. Throws Error with the client's text.
void stream_mssql_rows(const records::Connection& conn, const std::string& database,
                       std::string_view sql, RowSink& out);
// Runs the text as one batch; answers the rows the server reports changed.
uint64_t mssql_exec_count(const records::Connection& conn, const std::string& database,
                          std::string_view sql);

}  // namespace quorsql::engines::mssql
