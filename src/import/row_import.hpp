// The row import: rows the interface has already read from a file, written
// into one table of a profile's database with a policy for keys that exist
// (MySQL family on the pool or through the HTTP tunnel, PostgreSQL,
// SQLite). The table may be created first, from the user's definitions or
// with every column as text.
//
// The run is one transaction of the job's connections::Session where the
// engine and table can undo it and the session holds across requests
// (PostgreSQL, SQLite, InnoDB on the pool road), committed only once every
// row has arrived, so a request that did not arrive whole stores nothing.
// When the engine ends that transaction by itself (a deadlock, a cluster's
// abort, a full SQLite disk) the run ends there, as one: nothing is sent
// after it. On PostgreSQL a failure inside a group's savepoint leaves the
// transaction open, so only that group's rows are undone and retried.
// Rows travel in multi-row statements, a group of them under a savepoint
// (a transaction of its own where the run cannot be one: other MySQL
// engines, the HTTP tunnel); on PostgreSQL a plain insert into a table
// sends a group's rows as one COPY. When a group fails it is rolled back
// and its rows are written one by one, so every failed row is named and no
// row is counted that is not stored.
//
// import_rows_run blocks its thread (a worker of the command pool); runs
// are independent of each other.
#pragma once

#include "import/row_request.hpp"
#include "records/long_results.hpp"

namespace quorsql::import {

// Answers the counts and one "Red {}: {}" per failed row (numbered across
// the blocks). Throws Error with the pool's, the table creation's or the
// tunnel's text; with the engine's error (its kind and code kept) and what
// was stored when the connection was lost or the engine ended the run's
// transaction (over the tunnel, with the rows that may or may not be stored
// when a request's reply was lost and the endpoint could not tell its
// outcome); or the fault of rows that could not be read to their end
// (nothing stored in a run that is one transaction; otherwise the rows of
// earlier statements stay written, which the text and a diagnostic line
// say, and a record for the next window when the request's window went),
// and "MSSQL not yet implemented" for a SQL Server profile with work
// to do.
// A run asked to create its table makes it with a CREATE TABLE that a name
// any table or view holds fails (made before the run or by another run
// meanwhile): the run is then refused, nothing written and nothing
// removed. A table the run made is removed again unless every row was
// stored: a row that does not fit it ends the run there, and the answer is
// no row stored with that row's error. A failure, a cancel or rows cut
// short answer the same, with the table removed (or why it could not be).
// The request is taken by value: its rows are rewritten where they go (a
// byte column's "0x.." value becomes its bytes) and let go of with it.
records::ImportRowsResult import_rows_run(ImportRowsRequest request);

}  // namespace quorsql::import
