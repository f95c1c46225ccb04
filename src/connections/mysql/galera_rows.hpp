// Galera replicates InnoDB tables only (MyISAM and Aria too where
// wsrep_mode names them): rows written into any other table of a node stay
// on that node, and every writer says so. The rule is here once for the
// import, the grid, the query editor and the transfer.
//
// Reads run on the caller's session; no state. Failures throw Error with
// the server's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::connections {

class Session;

// The server's wsrep_mode (upper case) when it is a Galera node (wsrep_on);
// none otherwise, MySQL included, which has no such variable.
std::optional<std::string> galera_mode(Session& session);
// Whether a Galera node in `mode` replicates the rows of a table of `engine`.
bool engine_replicates(std::string_view engine, std::string_view mode);
// "t is a MyISAM table on a Galera node: its rows stay on this node, ..."
std::string rows_stay_text(std::string_view table, std::string_view engine);

// The words that say so of `table` of `database` (empty: the session's),
// for a write into it; none when the server is no Galera node, or the
// table replicates or is not found.
std::optional<std::string> rows_stay_on_this_node(Session& session, const std::string& database,
                                                  const std::string& table);

// The table a MySQL-family INSERT, REPLACE, UPDATE or DELETE writes first,
// as (database, table), the database empty when the statement does not
// name one; none for any other statement.
std::optional<std::pair<std::string, std::string>> mysql_write_target(std::string_view sql);

}  // namespace quorsql::connections
