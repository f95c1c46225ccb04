// How the import's rows go into a PostgreSQL table, in the job session's
// current schema: the run is one transaction, each group of rows a
// savepoint of it, and a plain insert into a table sends a group's rows as
// one COPY (in the binary form where every column's type has one). Called
// by the run's own thread.
#pragma once

#include "connections/session.hpp"
#include "import/row_request.hpp"
#include "import/row_writer.hpp"
#include "records/long_results.hpp"

namespace quorsql::import {

// Writes the request's rows on the run's `session` into its table of the
// session's current schema, made first when it asks for that (`made` is
// set once the run's own CREATE made it), as import_rows_run answers them.
// Throws as import_rows_run does, and refuses a duplicate policy the
// table's INSERT rules cannot take before any row.
records::ImportRowsResult import_pg(connections::Session& session, ImportRowsRequest& r,
                                    DuplicatePolicy policy, Tally& tally, bool& made);

}  // namespace quorsql::import
