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

// One foreign key, both of its tables named with their database (MySQL
// family) or schema (PostgreSQL); SQLite's file has no such name ("").
struct KeyLink {
  std::string schema;
  std::string table;
  std::string constraint_name;
  std::vector<std::string> columns;  // the referring columns, in key order
  std::string referenced_schema;
  std::string referenced_table;

  bool operator==(const KeyLink&) const = default;
};

// Who refers to what, asked of every database or schema the role sees, so
// that a table elsewhere that points at one of `database` is never missed:
// the MySQL family's keys onto `database` from any database, every key of
// the PostgreSQL database (from pg_catalog, whatever the search path), the
// SQLite file's keys. On the command's session; throws the driver's text.
std::vector<KeyLink> key_links(connections::Session& session, const std::string& database);

}  // namespace quorsql::catalog
