// The table an import makes for its rows: whether it is there, and its
// removal when the import does not store every row.
#pragma once

#include <string>

#include "import/row_import.hpp"

namespace quorsql::import {

// Whether a table of the request's name is in its database. The MySQL
// family may fold the case of names: any table that matches but for case
// counts, so a table the run did not make is never taken for one it did.
bool table_exists(const ImportRowsRequest& r);

// Removes the table the run made: the clause that says so, or why not;
// empty when no such table is there (its creation failed). `removed` says
// whether it went.
std::string remove_made_table(const ImportRowsRequest& r, bool& removed);

}  // namespace quorsql::import
