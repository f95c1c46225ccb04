// The database properties dialog: the character set (PostgreSQL: encoding;
// SQLite: file encoding) and collation of one database and, for the MySQL
// family only, the collation of each base table (system-versioned tables
// included, views not) with the collations of its text columns. Only the
// MySQL family is editable.
//
// Safe from any thread; no state between calls. Failures throw Error with
// the pool's or the driver's text unchanged, or "Database '{}' not found".
#pragma once

#include <string>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"
#include "records/analysis_results.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

records::DatabaseProperties get_database_properties(const Connection& conn,
                                                    const std::string& database);
// The same on a session of the server (PostgreSQL: of any of its
// databases; SQLite: of the profile's file).
records::DatabaseProperties get_database_properties(connections::Session& session,
                                                    const std::string& database);

// Table rows (name, collation) and column rows (table name, collation) of
// the MySQL catalog put together: each column collation joins the table of
// exactly its name; rows of other tables and views are skipped.
std::vector<records::TableCollationInfo> tables_with_column_collations(
    const std::vector<TextRow>& table_rows, const std::vector<TextRow>& column_rows);

}  // namespace quorsql::catalog
