// The transfer plan: what a copy of tables from one connection to another
// would do, read before anything is written. Per table the index, default
// and foreign-key statements the copy would run (built by the same
// functions the copy uses), the indexes it leaves out, the trigger names,
// row and column counts and note codes; for the whole transfer the
// collations the destination lacks and the read errors.
//
// Runs its reads one after another on the calling thread; every failure
// ends up inside the answer, never as an exception. Keeps no state.
#pragma once

#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/long_results.hpp"
#include "records/options.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::transfer {

records::TransferPlan build_transfer_plan(const records::Connection& source,
                                          const std::string& source_db,
                                          const std::vector<std::string>& tables,
                                          const records::Connection& destination,
                                          const records::TransferOptions& options,
                                          const std::vector<std::string>& extra_collations,
                                          const std::string& destination_db = "");

// "MySQL", "MariaDB", "PostgreSQL", "SQLite", "SQL Server".
std::string engine_display_name(records::DbType engine);

// The trigger names of one table in the source's order; SQL Server answers
// none without a query. Throws Error with the driver's text.
std::vector<std::string> list_table_triggers(const records::Connection& conn,
                                             const std::string& database, const std::string& table);
// The same on a table copy's session on the source, whose database is
// `database`.
std::vector<std::string> list_table_triggers(connections::Session& source,
                                             const std::string& database, const std::string& table);

}  // namespace quorsql::transfer
