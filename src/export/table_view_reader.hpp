// Reads the rows of one table as the data grid shows them (grid filter,
// grid sort, chosen columns) and hands them to a RowSink, or into an export
// spool: one streamed query on PostgreSQL and SQLite, one complete result on
// SQL Server, and on the MySQL family the session's table read (one stream
// on a pooled connection; over the HTTP tunnel pages in a total order, the
// sort then the primary key or every column, each page after the last row
// read where the table has a key, so that a row written meanwhile moves no
// other row past a page; by place, with no snapshot across the pages, where
// it has none or its sort or key columns are not read or have no literal
// form).
//
// Runs on the calling thread; holds one connection for the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/row_sink.hpp"
#include "export/export_spool.hpp"
#include "export/table_view.hpp"
#include "grid/filter_sql.hpp"
#include "records/connection.hpp"
#include "records/grid_filter.hpp"

namespace quorsql::exports {

struct ViewColumns {
  std::vector<std::string> names;
  std::vector<std::string> types;  // parallel to names; may be empty
  bool by_place = false;           // as read_table_view answers
};

// What an export says of a table whose rows came over the HTTP tunnel in
// pages by their place (read_table_view answered true).
std::string pages_by_place_warning(const std::string& table);

// Reads the view into `spool` and answers the names and type names of the
// columns read, and whether the rows came in pages by their place. Throws the filter's, pool's,
// driver's, tunnel's or spool's Error unchanged (a lost connection as export_read_lost says it; a
// connect or login the server refused as read_table_view says it); rows
// already spooled stay there.
ViewColumns export_table_view_rows(const TableView& view, query::CacheFile& spool);

// The view's rows handed to `out` as the reader gets them: the column names
// and type names once (set_columns, before the first row; for an empty
// result possibly not at all), then row by row. Answers whether the rows
// came in pages by their place, each a request of its own with no snapshot
// across them (the tunnel, with no key the pages could follow), so that
// rows changed meanwhile may be missing or there twice. Throws like
// export_table_view_rows; rows already handed over stay handed. A read
// that could not connect or log in, before any row, throws an error that
// says so with the engine's words and that no row was written, keeping
// the engine's kind and number.
bool read_table_view(const TableView& view, engines::RowSink& out);

// The answer of an export whose connection went away while its rows were
// read (connections::connection_lost holds for `e`): the driver's words,
// how many rows had gone to the export's temporary file (none on a road
// that spools first), and that nothing reached the file. The file is left
// as it was: the caller's temporary file goes with the failure. An error
// of a read that never connected (read_table_view) is answered as it is.
Error export_read_lost(const Error& e, uint64_t rows_written);

// The names of a view whose rows named no columns (an empty result): the
// requested columns, else the table's catalog columns.
std::vector<std::string> fallback_view_names(const TableView& view);

// The table as the reader's statements name it: with the database
// (MySQL family) or the schema (PostgreSQL, when known) in front.
std::string view_table_ref(records::DbType engine, const std::string& home,
                           const std::string& table);

// One page of the view: `select` (order included) with LIMIT and OFFSET.
std::string view_page_sql(const std::string& select, uint64_t limit, uint64_t offset);

}  // namespace quorsql::exports
