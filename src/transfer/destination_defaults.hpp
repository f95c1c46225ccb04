// Column defaults on the destination of a copy: the inline " DEFAULT ..."
// clause of CREATE TABLE (same engine on both ends), or one ALTER TABLE per
// column run after the rows are in (engines differ; the plan shows the same
// statements). Keeps literal defaults away from the MySQL columns that
// refuse them, and never copies a PostgreSQL sequence default.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::transfer {

// " DEFAULT <expr>" or empty; always empty when `inline_defaults` is off.
std::string transfer_default_clause(bool inline_defaults, records::DbType source,
                                    records::DbType destination, const records::ColumnInfo& column,
                                    std::string_view target_type);
// One statement per column that gets a default, in column order, without
// ";". SQLite cannot add a default to an existing column: always empty.
std::vector<std::string> transfer_default_statements(
    std::string_view table, const std::vector<records::ColumnInfo>& columns,
    records::DbType destination, records::DbType source);
// Between engines, one note per column whose default the destination gets
// in another form ("defaultChanged: c: now() → CURRENT_TIMESTAMP": not for
// literals written anew) or not at all ("defaultDropped: c: uuid()").
// Counters are not defaults here.
std::vector<std::string> transfer_default_notes(const std::vector<records::ColumnInfo>& columns,
                                                records::DbType destination,
                                                records::DbType source);
// MySQL (not MariaDB) refuses a literal default on TEXT, BLOB, JSON and
// spatial columns.
bool mysql_default_forbidden(records::DbType destination, std::string_view target_type,
                             std::string_view expr);
// A quoted text, NULL, TRUE, FALSE or a number.
bool is_literal_default(std::string_view expr);

}  // namespace quorsql::transfer
