// The table an import makes for its rows: its statement, its making on the
// run's session, and its removal when the import does not store every row.
//
// Whether the run made the table is the CREATE statement's own outcome,
// never a catalog read before it: the statement has no IF NOT EXISTS, so a
// name that any table or view holds (made before the run, or by another
// run meanwhile) fails it, and only a table the run's own CREATE made is
// ever removed.
#pragma once

#include <string>
#include <vector>

#include "connections/session.hpp"
#include "import/row_request.hpp"

namespace quorsql::import {

// A table of text columns for the file's columns, named `table` (quoted,
// and qualified where the run names it so). MySQL's TEXT stops at 64 KiB,
// too small for what a file can bring; the other engines' TEXT has no such
// limit.
std::string text_table_sql(records::DbType engine, std::string table,
                           const std::vector<std::string>& columns);

// The CREATE TABLE of the request's new table in `home` (the MySQL
// family's database, the PostgreSQL schema; unused on SQLite): from the
// user's column definitions when the request gives them, else every
// column as text under `qualified` (the table as the run names it).
std::string made_table_sql(const ImportRowsRequest& r, const std::string& home,
                           const std::string& qualified);

// Runs made_table_sql on the run's session; it has made the table when
// this returns. A name something holds already fails with a text that says
// so, nothing made; any other failure throws the server's text.
void make_table(connections::Session& s, const ImportRowsRequest& r, const std::string& home,
                const std::string& qualified);

// Removes the table the run made, on the run's session (as
// schema::drop_tables does): the clause that says so, or why not.
// `removed` says whether it went. REQUIRES: no transaction() running.
std::string remove_made_table(connections::Session& s, const ImportRowsRequest& r, bool& removed);

}  // namespace quorsql::import
