// Table and view names of one database, the definition of one view, and
// the free names that a new or pasted table may take. PostgreSQL reads the
// connection's current schema; SQLite lists its own tables such as
// sqlite_sequence with the user's.
//
// Safe from any thread; no state between calls. Two calls at once may be
// answered the same free name: nothing reserves it.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

std::vector<std::string> list_tables(const Connection& conn, const std::string& database);
std::vector<std::string> list_views(const Connection& conn, const std::string& database);
// The same on the command's session (any engine but SQL Server).
std::vector<std::string> list_tables(connections::Session& session, const std::string& database);
std::vector<std::string> list_views(connections::Session& session, const std::string& database);
// Base-table names as list_tables; refuses SQL Server.
std::vector<std::string> list_table_names(const Connection& conn, const std::string& database);

// The view's CREATE statement (PostgreSQL: a CREATE OR REPLACE heading and
// the stored query); the empty text when the view is not found, except on
// the MySQL family, where the server's refusal is the error.
std::string view_definition_any_engine(const Connection& conn, const std::string& database,
                                       const std::string& view);
std::string view_definition_any_engine(connections::Session& session, const std::string& database,
                                       const std::string& view);
// The PostgreSQL form of a definition, the view name quoted.
std::string pg_view_definition_text(const std::string& view, const std::string& definition);

bool table_name_available(const std::vector<std::string>& taken, const std::string& table);
// `base` when free, else the first free "<base>_copy<n>" for n = 1, 2, ...
std::string find_paste_name(const std::vector<std::string>& taken, const std::string& base);

}  // namespace quorsql::catalog
