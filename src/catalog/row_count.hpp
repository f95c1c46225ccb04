// The row-count badge of one table. The MySQL family answers the figure
// the server keeps in its catalog (no scan; NULL, as for a view, is 0);
// PostgreSQL and SQLite count exactly.
//
// Safe from any thread; no state between calls. Failures throw Error with
// the pool's or the driver's text unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/engine.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

// `database` is not used for SQLite. A table the MySQL catalog does not
// list fails; the other engines fail with the server's own refusal.
int64_t count_table_rows(const Connection& conn, const std::string& database,
                         const std::string& table);
int64_t count_table_rows(connections::Session& session, const std::string& database,
                         const std::string& table);

// "SELECT COUNT(*) FROM <name>" with the whole name as one identifier of
// PostgreSQL or SQLite (no schema split off).
// REQUIRES: engine is postgres or sqlite.
std::string exact_count_sql(DbType engine, const std::string& table);

}  // namespace quorsql::catalog
