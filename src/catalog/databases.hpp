// The databases of a server, for the top level of the schema tree. The
// MySQL family lists every schema (system schemas too) sorted by name;
// PostgreSQL every database that is not a template, read through the
// "postgres" database whatever the profile names; SQLite has the one
// database "main" and opens no file for it.
//
// Safe from any thread; no state between calls. Failures throw Error with
// the pool's or the driver's text unchanged.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

std::vector<std::string> list_databases(const Connection& conn);
// The same on a session of the server (PostgreSQL: of any of its databases).
std::vector<std::string> list_databases(connections::Session& session);

// One name per row from its first cell, in row order; a row whose first
// cell is NULL, missing or empty gives none.
std::vector<std::string> first_cell_names(const TextRows& rows);

// Every row's first cell, NULL as the empty text; no row is dropped.
std::vector<std::string> first_cell_texts(const TextRows& rows);

}  // namespace quorsql::catalog
