// Row counts of the requested tables of one database: the server's
// statistics on MySQL, MariaDB and PostgreSQL (estimates where the storage
// engine keeps no exact count), one exact COUNT(*) per table on SQLite.
// A table the engine does not report is simply absent.
//
// Safe from any thread; no state between calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

using RowCounts = std::map<std::string, int64_t>;

RowCounts get_table_row_counts(const Connection& conn, const std::string& database,
                               const std::vector<std::string>& tables);
RowCounts get_table_row_counts(connections::Session& session, const std::string& database,
                               const std::vector<std::string>& tables);

// "SELECT ... TABLE_NAME IN ('a','b')" with the names as literals: the
// server answers a long IN list of bound values far slower on its first run,
// and every batch of a new size would be a first run.
std::string mysql_row_count_sql(const std::string& database,
                                const std::vector<std::string>& tables);
// Rows with a name column and a count column (found by name, ASCII case
// ignored); a count that is no integer text counts 0. With `wanted`, only
// names in it are kept.
RowCounts count_rows(const TextRows& rows, const std::vector<std::string>* wanted);

}  // namespace quorsql::catalog
