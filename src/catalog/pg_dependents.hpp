// What a PostgreSQL DROP ... CASCADE would take with it: the objects that
// depend on some tables or routines of the current schema, read from the
// server's own dependency catalog. The drops of the program ask this one
// question before they drop, and refuse, naming what they found, rather
// than let CASCADE remove views, keys, triggers, defaults, checks, indexes
// or generated columns of objects nobody chose.
//
// Safe from any thread; one pooled connection for its one statement.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

enum class PgDependedKind { table, routine };

// The server's descriptions ("view v", "constraint fk on table t",
// "trigger tr on table t", "default value for column c of table t",
// "index i", ...) of the objects that depend on the named tables (or on
// every overload of the named functions and procedures) of the current
// schema, sorted, each once. For tables, what belongs to one of the named
// tables themselves is left out: it goes with them. Throws Error with the
// driver's text.
std::vector<std::string> pg_dependents(const Connection& conn, const std::string& database,
                                       PgDependedKind kind, const std::vector<std::string>& names);
// The same on the command's PostgreSQL session.
std::vector<std::string> pg_dependents(connections::Session& session, PgDependedKind kind,
                                       const std::vector<std::string>& names);

}  // namespace quorsql::catalog
