// A whole SELECT streamed to a RowSink with the columns named first: the
// statement is described before it runs, so the names and type names
// (user-defined types included) reach the sink before the first row.
// Without bound values the rows come as one COPY ... TO STDOUT stream, so
// the server never waits for the client between blocks of rows; with bound
// values, which COPY cannot take, or when the server refuses the COPY, in
// single-row mode. Cells are the texts of
// pg_cell_text. Uses the connection it is given from one thread and leaves
// it ready for its next statement, also when it throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/postgres/pg_connection.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::engines::postgres {

// Runs `select` (one SELECT, $n placeholders bound to `params` as text) and
// hands its columns, then every row, to `out`; nothing but the current row
// is held. Throws Error with the driver's text, or the sink's own Error.
// REQUIRES: `select` is a single query that COPY accepts in parentheses.
void stream_pg_select(Connection& conn, std::string_view select, const TextParams& params,
                      RowSink& out);

// One data line of COPY's text format (tab-separated, "\N" for NULL,
// backslash escapes), its trailing line feed optional, split into `cells`.
// A cell views `line` when it holds no escape, else the matching element of
// `scratch`, which grows to the line's width. False when the line is not
// well formed (a dangling backslash).
bool split_copy_text_line(std::string_view line,
                          std::vector<std::optional<std::string_view>>& cells,
                          std::vector<std::string>& scratch);

}  // namespace quorsql::engines::postgres
