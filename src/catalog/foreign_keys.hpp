// The foreign-key catalog: every foreign key of one database as one record
// per referencing column (a key over two columns gives two records sharing
// `constraint_name`, `ordinal` 1 and 2). PostgreSQL reads the child tables
// of the connection's current schema.
//
// Safe from any thread; no state between calls.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

std::vector<ForeignKeyInfo> get_foreign_keys(const Connection& conn, const std::string& database);
// The same on the command's session (any engine but SQL Server);
// `database` names the MySQL family's database.
std::vector<ForeignKeyInfo> get_foreign_keys(connections::Session& session,
                                             const std::string& database);

// Key rows joined with their rule rows (the rules may be empty when the
// rule statement failed).
std::vector<ForeignKeyInfo> mysql_foreign_key_rows(const TextRows& keys, const TextRows& rules);
std::vector<ForeignKeyInfo> pg_foreign_key_rows(const TextRows& rows);
// PRAGMA foreign_key_list rows of one table.
std::vector<ForeignKeyInfo> sqlite_foreign_key_rows(const std::string& table, const TextRows& rows);

}  // namespace quorsql::catalog
