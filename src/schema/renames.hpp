// Renaming tables and changing the character sets of MySQL-family
// databases and tables. Safe from any worker thread.
#pragma once

#include <string>

#include "records/connection.hpp"

namespace quorsql::schema {

// The table keeps its database (MySQL family) or schema (PostgreSQL).
void rename_table(const records::Connection& conn, const std::string& database,
                  const std::string& old_name, const std::string& new_name);

// MySQL family only. The names are cleaned by sanitize_charset_name
// before any connection is made.
void alter_database_charset(const records::Connection& conn, const std::string& database,
                            const std::string& charset, const std::string& collation);
// Converts on a connection of its own with foreign-key checks off; the
// connection closes with the call, so the setting never reaches other work.
void convert_table_charset(const records::Connection& conn, const std::string& database,
                           const std::string& table, const std::string& charset,
                           const std::string& collation);

}  // namespace quorsql::schema
