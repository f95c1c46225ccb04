// The table an import makes for its rows: its statement, whether it is
// there, and its removal when the import does not store every row.
#pragma once

#include <string>
#include <vector>

#include "import/row_import.hpp"
#include "records/connection.hpp"

namespace quorsql::import {

// A table of text columns for the file's columns, unless it exists. MySQL's
// TEXT stops at 64 KiB, too small for what a file can bring; the other
// engines' TEXT has no such limit.
std::string text_table_sql(records::DbType engine, std::string table,
                           const std::vector<std::string>& columns);

// Whether the request gives the new table's columns with their types.
bool has_definitions(const ImportRowsRequest& r);
// Creates the table of the request from those columns.
void create_from_definitions(const ImportRowsRequest& r);

// Whether a table of the request's name is in its database. The MySQL
// family may fold the case of names: any table that matches but for case
// counts, so a table the run did not make is never taken for one it did.
bool table_exists(const ImportRowsRequest& r);

// Removes the table the run made: the clause that says so, or why not;
// empty when no such table is there (its creation failed). `removed` says
// whether it went.
std::string remove_made_table(const ImportRowsRequest& r, bool& removed);

}  // namespace quorsql::import
