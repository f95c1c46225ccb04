// One MySQL-family statement run to its end with every row read as text:
// the pool road of the one MySQL-family session (connections/mysql/mysql_session),
// for the statements the program builds (catalog, administration, schema
// editing), whose cells are names, numbers and dates.
//
// Borrows the connection for the call: one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "engines/mysql/mysql_connection.hpp"
#include "engines/text_rows.hpp"

namespace quorsql::engines::mysql {

struct StatementResult {
  TextRows rows;  // no columns for a statement without a result set
  uint64_t affected = 0;
  uint64_t insert_id = 0;
};

// Runs `sql` with `params` bound to its "?" placeholders (none: the text
// protocol, which every SHOW statement speaks); cells decoded as UTF-8 with
// invalid bytes replaced. The counts are those of the text protocol: a
// statement with `params` answers its rows only. Results after the first (a
// CALL) are read and dropped. A statement with `params` stays prepared on
// the connection with StatementUse::kept. Throws Error with the driver's text.
StatementResult run_text_statement(Connection& conn, std::string_view sql,
                                   const TextParams& params = {},
                                   StatementUse use = StatementUse::one_off);

}  // namespace quorsql::engines::mysql
