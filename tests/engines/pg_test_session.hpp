// Connect options for the PostgreSQL of scripts/testenv, for tests that open
// their own session.
#pragma once

#include "engines/postgres/pg_connection.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::engines::postgres {

inline ConnectOptions test_server_options() { return test::pg_server_options(); }

}  // namespace quorsql::engines::postgres
