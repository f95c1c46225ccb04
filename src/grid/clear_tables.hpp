// Emptying and truncating whole tables, and dropping one. Statements commit
// one by one (no transaction): what ran before a failure stays applied.
//
// clear_tables runs with foreign-key checks off on the MySQL family and
// SQLite, so the listed tables may come in any order. Before it touches a
// table it looks for rows outside the list that would be left pointing at
// removed rows (or, for a PostgreSQL TRUNCATE ... CASCADE, tables outside
// the list that would be emptied with them) and refuses, clearing nothing,
// when it finds any.
//
// Safe from any thread; one connection is held for a run. Failures throw
// Error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::grid {

// Tables outside `tables` that hold a key onto one of them; with
// `transitive`, also those that reach them through such tables (the reach of
// TRUNCATE ... CASCADE). In first-found order, each once. Pure.
std::vector<std::string> referencing_tables_outside(
    const std::vector<records::ForeignKeyInfo>& keys, const std::vector<std::string>& tables,
    bool transitive);

// Answers the number of tables cleared; fails with one "{table}: {error}"
// line per failed table (joined by "\n") when any failed.
uint64_t clear_tables(const records::Connection& conn, const std::string& database,
                      const std::vector<std::string>& tables, const std::string& op);

// "empty", "truncate" or "drop" of one table, with the server's own
// foreign-key checks. Answers the affected-row count (MySQL family), the
// changed rows (SQLite), or 0 (PostgreSQL).
uint64_t table_operation(const records::Connection& conn, const std::string& database,
                         const std::string& table, const std::string& op);

}  // namespace quorsql::grid
