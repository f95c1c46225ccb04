// Emptying and truncating whole tables, and dropping one. Statements commit
// one by one (no transaction): what ran before a failure stays applied.
//
// clear_tables runs with foreign-key checks off on the MySQL family and
// SQLite, so the listed tables may come in any order. Before it touches a
// table it looks, in every database, for rows outside the list that would
// be left pointing at removed rows, and refuses, clearing nothing, when it
// finds any. A PostgreSQL truncate never cascades: the server refuses it
// while a table of any schema outside the list refers to a listed one, and
// the refusal names every such table.
//
// Safe from any thread; one connection is held for a run. Failures throw
// Error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/foreign_keys.hpp"
#include "records/connection.hpp"

namespace quorsql::grid {

// A table of a key link: its database or schema, and its name.
using TableRef = std::pair<std::string, std::string>;

// Tables outside `tables` (all in `home`) that hold a key onto one of
// them; with `transitive`, also those that reach them through such tables
// (what a TRUNCATE must list with them). In first-found order, each once.
// Pure.
std::vector<TableRef> referring_tables_outside(const std::vector<catalog::KeyLink>& links,
                                               const std::string& home,
                                               const std::vector<std::string>& tables,
                                               bool transitive);

// Answers the number of tables cleared; fails with one "{table}: {error}"
// line per failed table (joined by "\n") when any failed.
uint64_t clear_tables(const records::Connection& conn, const std::string& database,
                      const std::vector<std::string>& tables, const std::string& op);

// "empty", "truncate" or "drop" of one table, with the server's own
// foreign-key checks ("drop" cascades on PostgreSQL, "truncate" does not).
// Answers the affected-row count (MySQL family), the
// changed rows (SQLite), or 0 (PostgreSQL).
uint64_t table_operation(const records::Connection& conn, const std::string& database,
                         const std::string& table, const std::string& op);

}  // namespace quorsql::grid
