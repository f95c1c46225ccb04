// The row reader of the table copy: every row of one source table, read
// as one streamed result (the HTTP tunnel: ordered pages) and handed on in
// chunks, so that only one chunk of rows is in memory whatever the size of
// the table. Cells come from the copy's cell readers (source_cells.hpp):
// bytes for the columns of a binary type, the server's own text form for
// the rest.
//
// Runs on the calling thread, on the table's source session, which the
// sink must leave alone while the read lasts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"
#include "transfer/row_forms.hpp"
#include "transfer/table_hierarchy.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::transfer {

// Receives each chunk (at most `chunk_rows` rows, never empty) in source
// order; it may move the rows out or swap other rows in, whose storage the
// read fills again. An exception it throws ends the read.
using ChunkSink = std::function<void(std::vector<TransferRow>& rows)>;

// The binary flag of each column for the source engine. Spatial values
// travel as bytes between MySQL-family servers and as WKT text to others.
std::vector<bool> binary_column_flags(const std::vector<records::ColumnInfo>& columns,
                                      records::DbType engine, records::DbType destination);

// The statement of the pooled reads: "SELECT <exprs> FROM <table>", the
// table in `database` on the MySQL family, on PostgreSQL limited to the
// rows that `scope` leaves the table.
std::string source_select_sql(const std::vector<records::ColumnInfo>& columns,
                              std::string_view table, records::DbType engine,
                              records::DbType destination, const RowScope& scope = {},
                              std::string_view database = {});

// Whether stream_source_rows reads the table in pages by the place of its
// rows, each page a request of its own with no snapshot across them, so
// that rows changed meanwhile may be missed or read twice: over the HTTP
// tunnel, for a table without a key whose columns sort as their literals
// compare, and for every version of a system-versioned table. Elsewhere
// the read is one statement, or pages that go on after the last key read.
// Throws as stream_source_rows.
bool reads_pages_by_place(connections::Session& source,
                          const std::vector<records::ColumnInfo>& columns,
                          const RowScope& scope = {});

// Reads every row of `table` of `database` on `source`, the table's
// session on the source of `profile` (none for SQL Server, whose rows come
// through its client), in the forms `destination` takes, and answers their
// number. Over the HTTP tunnel the pages go in the order of the table's
// key, each after the last key read, so that a row written between two
// pages moves no other row past one; see reads_pages_by_place for the
// tables that cannot be read so. Throws Error with the pool's, driver's or
// tunnel's text.
// REQUIRES: chunk_rows > 0; `source` given unless `profile` is SQL Server.
uint64_t stream_source_rows(connections::Session* source, const records::Connection& profile,
                            const std::string& database, const std::string& table,
                            const std::vector<records::ColumnInfo>& columns,
                            records::DbType destination, size_t chunk_rows, const ChunkSink& sink,
                            const RowScope& scope = {});

}  // namespace quorsql::transfer
