// Row history of MariaDB system-versioned tables: which tables keep one, and
// a page of a table's versions, newest first, with each version's validity
// interval as the two leading columns "__valid_from" and "__valid_to" (null
// for a version still current). Every name reaches the server quoted with
// backticks doubled; the instant is bound.
//
// Safe from any thread; the MySQL pools are the shared ones. Failures throw
// Error with the program's or the driver's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::grid {

// The start and end expressions of the table's period: the first two
// backtick-quoted names after "PERIOD FOR SYSTEM_TIME" (re-quoted, backticks
// doubled), else the pseudo-columns ROW_START and ROW_END. Pure.
std::pair<std::string, std::string> history_period_columns(std::string_view create_sql);

// The condition that marks the current version, from the end expression and
// the end column's data type. Pure.
std::string history_current_test(std::string_view end_expr, std::string_view end_type);

// Names of the database's system-versioned tables in name order; empty for
// engines outside the MySQL family.
std::vector<std::string> list_versioned_tables(const records::Connection& conn,
                                               const std::string& database);

// One page of versions; `as_of` none reads every version, else those valid
// at that instant. Throws "Table '{}' is not system-versioned." for a table
// without system versioning.
records::QueryResult query_table_history(const records::Connection& conn,
                                         const std::string& database, const std::string& table,
                                         const std::optional<std::string>& as_of, uint32_t limit,
                                         uint32_t offset);

}  // namespace quorsql::grid
