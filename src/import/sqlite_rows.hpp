// How the import's rows go into an SQLite table of the profile's file: one
// prepared single-row statement per row inside the run's one transaction,
// each value bound by its column's declared type (a value in the file's hex
// form of a byte column as those bytes, a number as the number it writes:
// SQLite's own reading of a number's text may miss it by a unit in the last
// place). Called by the run's own thread.
#pragma once

#include "connections/session.hpp"
#include "import/row_request.hpp"
#include "import/row_writer.hpp"
#include "records/long_results.hpp"

namespace quorsql::import {

// Writes the request's rows on the run's `session` into its table, made
// first when it asks for that (`made` is set once the run's own CREATE
// made it), as import_rows_run answers them. Throws as import_rows_run
// does.
records::ImportRowsResult import_sqlite(connections::Session& session, ImportRowsRequest& r,
                                        DuplicatePolicy policy, Tally& tally, bool& made);

}  // namespace quorsql::import
