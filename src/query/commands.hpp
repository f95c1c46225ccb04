// The IPC commands of query execution: execute_query, cancel_query,
// fetch_query_rows and close_query.
#pragma once

#include "command/command_table.hpp"
#include "query/row_text.hpp"

namespace quorsql::query {

// Adds the commands to the table and removes the result cache files that
// earlier runs of the program left behind. Called once at start-up.
void register_commands(command::CommandTable& table);

// The JSON answer of fetch_query_rows: an array of rows of strings and nulls.
std::string rows_to_json(const std::vector<Row>& rows);

}  // namespace quorsql::query
