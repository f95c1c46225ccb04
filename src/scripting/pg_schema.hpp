// The schema a PostgreSQL script is of: the connection's current schema,
// where the program's unqualified names resolve. The catalog texts a
// script is made of (index, view and function definitions, type names,
// defaults) name what is outside the dumping session's search path with
// its schema and the rest without; the script opens with that same search
// path, after creating the current schema when it is not public, so both
// kinds of name meet again in that schema of a fresh database.
// Each call reads on one pooled connection and keeps nothing; callable
// from any worker thread.
#pragma once

#include <string>

#include "records/connection.hpp"

namespace quorsql::scripting {

// "CREATE SCHEMA IF NOT EXISTS" of the current schema (not for public)
// with its comment and grants, then "SET search_path" to the session's
// own path, then an empty line. Throws "No schema is selected: ..." naming
// the schemas that hold tables or views when the search path names no
// schema that exists, or the driver's text.
std::string pg_schema_prologue_sql(const records::Connection& conn, const std::string& database);

// "ALTER DEFAULT PRIVILEGES FOR ROLE ... IN SCHEMA ... GRANT ..." of each
// default grant the current schema gives the future objects of a role,
// for the end of a script, so that the objects it creates keep the grants
// they had; "" without any. Throws the driver's text.
std::string pg_default_privileges_sql(const records::Connection& conn, const std::string& database);

// Throws an Error that names, schema by schema, what the schemas other
// than the current one hold of the objects a dump writes (tables, views,
// sequences, routines, types) when any holds one: a dump of the current
// schema would leave them out, and its views, keys and defaults may name
// them. The text says how to back up each schema on its own and the order
// their uses of each other need when the files are loaded. Also throws
// when the search path names no schema that exists, or the driver's text.
void pg_refuse_schemas_left_out(const records::Connection& conn, const std::string& database);

}  // namespace quorsql::scripting
