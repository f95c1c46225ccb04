// The whole-database dump: every base table of one database (definition
// and, when asked, rows), the foreign keys, views, routines, triggers and
// (MariaDB) sequences, as one SQL script. Rows are streamed into a
// temporary file beside the target as they are read, so memory stays flat
// however large the database; the file replaces the target only when the
// whole dump succeeded. Progress goes out as "dump-progress" events.
// Callable from any worker thread; dumps may run side by side.
#pragma once

#include <cstdint>
#include <string>

#include "records/connection.hpp"

namespace quorsql::backup {

// The current time as the dump headers write it: "2026-12-14 01:11:00 UTC".
std::string utc_now();

// "-- QuorSQL Backup" with the database, the UTC time text and the engine's
// name ("Mysql", "Mariadb", "Postgres", "Sqlite", "Mssql"), then an empty
// line. Line breaks in the database name become spaces.
std::string dump_header(const std::string& database, const std::string& generated,
                        records::DbType engine);

// Writes the dump of `database` to `path` and answers the number of tables
// listed. Emits {current: 0, total} before the first table and one event
// after each. A PostgreSQL dump is of one schema, `schema` or else the
// connection's current one, and loads into that schema of a fresh
// database, the schema's default privileges set last. Without `schema`,
// a database whose other schemas hold objects is refused with an error
// that names them by schema and says how to back each up; `schema` is
// refused on the other engines, and when the database has no such schema.
// Throws the failing step's error text; the file at `path` is then left
// as it was.
uint64_t write_database_dump(const records::Connection& conn, const std::string& database,
                             const std::string& path, bool include_data,
                             const std::string& schema = "");

}  // namespace quorsql::backup
