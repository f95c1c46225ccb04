// The scripts of a database's programmable objects: views and materialized
// views in dependency order, functions and procedures, and (PostgreSQL)
// the aggregates and the sequences that no column owns; plus the extension
// section of a PostgreSQL dump and the sequence section of a MariaDB dump.
// PostgreSQL objects come with their comments and grants.
// Triggers are not here: they travel with the table scripts.
// Each call runs its queries one after another and keeps nothing; callable
// from any worker thread.
#pragma once

#include <string>

#include "dump_text/definition_retarget.hpp"
#include "records/connection.hpp"

namespace quorsql::scripting {

// "-- Routines and views\n" and the engine's body, or "" when the database
// has none. Throws the engine's error text unchanged.
std::string dump_objects_ddl(const records::Connection& conn, const std::string& database);

// The engine bodies behind dump_objects_ddl.
std::string pg_objects_ddl(const records::Connection& conn, const std::string& database);
std::string mysql_objects_ddl(const records::Connection& conn, const std::string& database);
std::string sqlite_objects_ddl(const records::Connection& conn);
std::string mssql_objects_ddl(const records::Connection& conn, const std::string& database);
// The MySQL family's events, each with its DROP, under the sql_mode,
// character set and time zone it was created with, its DEFINER as the
// server shows it and its body without `database`'s qualifiers (`loose`
// takes them off); "" without events. mysql_objects_ddl ends with them.
std::string mysql_events_ddl(const records::Connection& conn, const std::string& database,
                             dump_text::DefinitionRetarget& loose);

// The DROP of every view and materialized view of the current schema,
// dependents first, no CASCADE; "" without any. Throws the driver's text.
std::string pg_drop_views_sql(const records::Connection& conn, const std::string& database);
// The DROP of every function, procedure and aggregate of the current
// schema (the ones a dump re-creates) that takes, returns or reads a
// table of it, so the tables' DROP meets none of them; no CASCADE; "" for
// none. Run after pg_drop_views_sql's statements. Throws the driver's text.
std::string pg_drop_table_routines_sql(const records::Connection& conn,
                                       const std::string& database);

// "-- Extensions\n" with a CREATE EXTENSION IF NOT EXISTS per extension
// outside pg_catalog (one kept in a schema other than public and the
// current one after that schema's CREATE SCHEMA IF NOT EXISTS), then an
// empty line; "" without any.
std::string pg_extensions_sql(const records::Connection& conn, const std::string& database);

// "-- Sequences\n" with a DROP and CREATE per MariaDB sequence (and, with
// `include_values`, its position), then an empty line; "" without
// sequences.
std::string mariadb_sequences_sql(const records::Connection& conn, const std::string& database,
                                  bool include_values);

}  // namespace quorsql::scripting
