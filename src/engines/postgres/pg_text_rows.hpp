// One statement's whole result as text rows, on a PostgreSQL connection:
// `$n` placeholders bound as untyped text, each cell in the server's text
// form (none for NULL). Uses the connection from one thread.
#pragma once

#include <string_view>

#include "engines/postgres/pg_connection.hpp"
#include "engines/text_rows.hpp"

namespace quorsql::engines::postgres {

// Throws Error with the driver's text.
TextRows text_rows(Connection& conn, std::string_view sql, const TextParams& params = {},
                   StatementUse use = StatementUse::one_off);

}  // namespace quorsql::engines::postgres
