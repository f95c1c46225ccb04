// The script of one table for every engine, as one TableDdl record: the
// only table script of the program, called by dumps, exports, sample dumps,
// transfers and the DDL view. Each call runs its catalog queries one after
// another and keeps nothing; callable from any worker thread.
#pragma once

#include <string>
#include <vector>

#include "engines/table_ddl_record.hpp"
#include "records/connection.hpp"

namespace quorsql::scripting {

using engines::TableDdl;

// Dispatches on the profile's engine; the engine routine's record or error
// text comes back unchanged. `database` is unused for SQLite; on SQL Server
// `table` may carry its schema ("dbo.orders").
TableDdl table_ddl(const records::Connection& conn, const std::string& database,
                   const std::string& table);

// The engine routines behind table_ddl. Each throws Error with the
// driver's text, or "Table '{}' not found" (SQLite, SQL Server) and
// "Table '{}' has no columns" (PostgreSQL).
TableDdl sqlite_table_ddl(const records::Connection& conn, const std::string& table);
TableDdl mysql_table_ddl(const records::Connection& conn, const std::string& database,
                         const std::string& table);
TableDdl pg_table_ddl(const records::Connection& conn, const std::string& database,
                      const std::string& table);

// PostgreSQL: takes out of `ddl` (the script of `table`) each rule that
// names a table of the current schema missing from `present`, which a
// script of a few tables cannot create, and answers one note per rule
// left out. Throws the driver's text.
std::vector<std::string> pg_drop_rules_naming_absent(const records::Connection& conn,
                                                     const std::string& database,
                                                     const std::string& table,
                                                     const std::vector<std::string>& present,
                                                     TableDdl& ddl);

}  // namespace quorsql::scripting
