// The SQL export of tables to a file: each table's script, optionally its
// rows as INSERT statements, then the foreign keys and triggers of all of
// them. Built whole in memory; the file is written only once the script is
// complete. Callable from any worker thread.
#pragma once

#include <string>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::scripting {

// The script of `tables` (in order, a name twice scripted twice) under
// `header`; a PostgreSQL one loads into the current schema of a fresh
// database (pg_schema.hpp). Throws the first error of any table unchanged.
std::string build_tables_script(const records::Connection& conn, const std::string& database,
                                const std::vector<std::string>& tables, const std::string& header,
                                bool include_data);

// The headers of the two export commands; `generated` is the time text.
std::string export_table_header(const std::string& table, const std::string& database);
std::string export_tables_header(const std::vector<std::string>& tables,
                                 const std::string& database, const std::string& generated);

// Builds the script and writes it to `path`, replacing an existing file
// only when the whole script was built. Throws the first error.
void export_table_sql(const records::Connection& conn, const std::string& database,
                      const std::string& table, const std::string& path, bool include_data);
void export_tables_sql(const records::Connection& conn, const std::string& database,
                       const std::vector<std::string>& tables, const std::string& path,
                       bool include_data);

}  // namespace quorsql::scripting
