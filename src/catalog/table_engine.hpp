// The storage rule a writer of MySQL-family rows needs: whether a failed
// statement on a table is undone whole. Only InnoDB does so; on MyISAM,
// Aria, MEMORY and the like a multi-row INSERT that fails half-way keeps
// the rows before the one refused.
//
// Reads through the catalog's pool or tunnel road, or the command's
// session; the profile form is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Galera replicates InnoDB tables only (MyISAM and Aria too where
// wsrep_mode names them): rows written into any other table of a node stay
// on that node. The words that say so of `table` of `database` (empty:
// the session's), for every write into it; none when the server is no
// Galera node (wsrep_on off, or MySQL, which has no such variable) or the
// table replicates or is not found. Throws Error with the server's text.
// The server's wsrep_mode (upper case) when it is a Galera node; none
// otherwise.
std::optional<std::string> galera_mode(connections::Session& session);
// Whether a Galera node in `mode` replicates the rows of a table of `engine`.
bool engine_replicates(std::string_view engine, std::string_view mode);
// "t is a MyISAM table on a Galera node: its rows stay on this node, ..."
std::string rows_stay_text(std::string_view table, std::string_view engine);

std::optional<std::string> rows_stay_on_this_node(connections::Session& session,
                                                  const std::string& database,
                                                  const std::string& table);
std::optional<std::string> rows_stay_on_this_node(const records::Connection& conn,
                                                  const std::string& database,
                                                  const std::string& table);

}  // namespace quorsql::catalog
