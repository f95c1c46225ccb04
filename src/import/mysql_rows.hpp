// How the import's rows go into a MySQL-family table, on the pool or
// through the HTTP tunnel. The run is one transaction of the job's session
// where the table can undo it and the session holds one across requests (a
// pooled connection); elsewhere each group of statements is a transaction
// of its own, in one request over the tunnel. Called by the run's own
// thread.
#pragma once

#include "connections/session.hpp"
#include "import/row_request.hpp"
#include "import/row_writer.hpp"
#include "records/long_results.hpp"

namespace quorsql::import {

// Writes the request's rows on the run's `session` (of `r.database`) into
// its table, made first when it asks for that (`made` is set once the
// run's own CREATE made it), as import_rows_run answers them. Throws as
// import_rows_run does.
records::ImportRowsResult import_mysql(connections::Session& session, ImportRowsRequest& r,
                                       DuplicatePolicy policy, Tally& tally, bool& made);

}  // namespace quorsql::import
