// The routine and trigger branches of the schema tree: the stored functions
// and procedures of one database with their kind, and its trigger names.
// PostgreSQL reads the connection's current schema. SQLite has no stored
// routines, so its routine list is empty and opens no file.
//
// Safe from any thread; no state between calls. Failures throw Error with
// the pool's or the driver's text unchanged.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

// MySQL family: functions before procedures, each group by name.
std::vector<FunctionInfo> list_functions(const Connection& conn, const std::string& database);
std::vector<FunctionInfo> list_functions(connections::Session& session,
                                         const std::string& database);

// MySQL family in the server's order; PostgreSQL one name per trigger and
// event (a trigger on INSERT OR UPDATE is listed twice), by name; SQLite
// by name.
std::vector<std::string> list_triggers(const Connection& conn, const std::string& database);
std::vector<std::string> list_triggers(connections::Session& session, const std::string& database);

}  // namespace quorsql::catalog
