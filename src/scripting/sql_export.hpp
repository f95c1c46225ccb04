// The SQL export of tables to a file: each table's script, optionally its
// rows as INSERT statements, then the foreign keys and triggers of all of
// them. A file export streams the script into a partial file beside the
// target as the rows are read, so memory holds one row at a time, and the
// file replaces the target only once the script is complete. Callable from
// any worker thread.
#pragma once

#include <string>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::scripting {

// The script of `tables` (in order, a name twice scripted twice) under
// `header`; a PostgreSQL one loads into the current schema of a fresh
// database (pg_schema.hpp). Rows read over the HTTP tunnel in pages by
// place follow the dump's comment (dump_text::mysql_pages_by_place_comment);
// with `warnings`, the warning of each such table is added to it, in order.
// Throws the first error of any table unchanged.
std::string build_tables_script(const records::Connection& conn, const std::string& database,
                                const std::vector<std::string>& tables, const std::string& header,
                                bool include_data, std::vector<std::string>* warnings = nullptr);

// What an export answers of a table whose rows came over the HTTP tunnel
// in pages by their place.
std::string pages_by_place_warning(const std::string& table);

// The headers of the two export commands; `generated` is the time text.
std::string export_table_header(const std::string& table, const std::string& database);
std::string export_tables_header(const std::vector<std::string>& tables,
                                 const std::string& database, const std::string& generated);

// Streams the script to `path`, replacing an existing file only when the
// whole script was written. Answers the warnings of the read
// (pages_by_place_warning), in order. Throws the first error.
std::vector<std::string> export_table_sql(const records::Connection& conn,
                                          const std::string& database, const std::string& table,
                                          const std::string& path, bool include_data);
std::vector<std::string> export_tables_sql(const records::Connection& conn,
                                           const std::string& database,
                                           const std::vector<std::string>& tables,
                                           const std::string& path, bool include_data);

}  // namespace quorsql::scripting
