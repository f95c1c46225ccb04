// The IPC commands of query execution: execute_query, cancel_query,
// fetch_query_rows, close_query and explain_query, all tasks on the worker
// pool.
#pragma once

#include "command/command_table.hpp"
#include "query/result_cache.hpp"
#include "query/row_text.hpp"

namespace quorsql::query {

void register_commands(command::CommandTable& table);

// The JSON answer of fetch_query_rows: an array of rows of strings and nulls.
std::string rows_to_json(const std::vector<Row>& rows);
// The answer of fetch_query_rows with `marks`: {"rows":[...]} and, when a
// cell shows a byte value by its size, "binary_cells":[[row, column, bytes]].
std::string page_to_json(const CachePage& page);

}  // namespace quorsql::query
