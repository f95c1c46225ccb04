// A whole SELECT streamed to a RowSink with the columns named first: the
// statement is described before it runs, so the names and type names
// (user-defined types included) reach the sink before the first row.
// Without bound values the rows come as one COPY ... TO STDOUT stream, so
// the server never waits for the client between blocks of rows: in the
// binary format when every column's type has a binary text
// (pg_binary_text.hpp), which spares the server its output routines, else
// in the text format; with bound values, which COPY cannot take, or when
// the server refuses the COPY, in single-row mode. Cells are the texts of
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

// Runs one statement of the user's (no bound values) and hands its rows to
// `out` with the very cells, names and type names stream_pg_rows gives, and
// as it does names no column of a result without rows. A statement that
// COPY can run, all of whose columns have a binary text, comes as one
// binary COPY stream, which spares the server its output routines and the
// client a result per row; any other statement, and one whose COPY the
// server refuses before it runs, is read by stream_pg_rows. Answers as
// stream_pg_rows does. Throws what stream_pg_rows throws.
StatementAnswer stream_pg_statement(Connection& conn, std::string_view sql, RowSink& out);

// Whether the server describes `sql` (one statement, no bound values) as
// answering rows: its result has columns. None when it cannot be described
// (a text of several statements, a statement with an error), which only
// running it can tell. Runs nothing.
std::optional<bool> pg_describes_rows(Connection& conn, std::string_view sql);

// One data line of COPY's text format (tab-separated, "\N" for NULL,
// backslash escapes), its trailing line feed optional, split into `cells`.
// A cell views `line` when it holds no escape, else the matching element of
// `scratch`, which grows to the line's width. False when the line is not
// well formed (a dangling backslash).
bool split_copy_text_line(std::string_view line,
                          std::vector<std::optional<std::string_view>>& cells,
                          std::vector<std::string>& scratch);

// The rows of COPY's binary stream (signature and header, per row a field
// count and per field a length, -1 for NULL, and the bytes; then a count of
// -1) handed to a RowSink, each cell as pg_binary_value_text gives it. The
// stream may come in pieces cut anywhere: a row cut across pieces waits
// for the rest, so nothing but one row is held. Belongs to one read.
class BinaryCopyReader {
 public:
  // REQUIRES: has_binary_text for every type of `oids`, which outlives
  // the reader, as does `out`.
  BinaryCopyReader(const std::vector<Oid>& oids, RowSink& out);
  BinaryCopyReader(const BinaryCopyReader&) = delete;
  BinaryCopyReader& operator=(const BinaryCopyReader&) = delete;

  // Hands over every row the stream now holds whole. Throws Error when the
  // stream does not fit the format or the columns, or the sink's Error.
  void take(std::string_view piece);
  // Throws Error unless the stream ended with its trailer and nothing after.
  void finish() const;

 private:
  size_t rows_in(std::string_view data);

  const std::vector<Oid>& oids_;
  RowSink& out_;
  std::vector<std::string> scratch_;
  BytesText bytes_;
  std::string pending_;
  bool header_read_ = false;
  bool ended_ = false;
};

}  // namespace quorsql::engines::postgres
