// The storage rule a writer of MySQL-family rows needs: whether a failed
// statement on a table is undone whole. Only InnoDB does so; on MyISAM,
// Aria, MEMORY and the like a multi-row INSERT that fails half-way keeps
// the rows before the one refused.
//
// Reads through the catalog's pool or tunnel road, or the command's
// session; the profile form is safe from any thread.
#pragma once

#include <string>

#include "records/connection.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

// Whether `table` of `database` (empty: the session's) is an InnoDB table.
// False when the table is not found. Throws Error with the server's text.
bool mysql_table_rolls_back(const records::Connection& conn, const std::string& database,
                            const std::string& table);
// The same on the command's MySQL-family session.
bool mysql_table_rolls_back(connections::Session& session, const std::string& database,
                            const std::string& table);

}  // namespace quorsql::catalog
