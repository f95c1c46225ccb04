// The engines' implementations of Session, each in a file of its own, as
// Session::open takes them (the MySQL family's is MysqlSession itself).
// Private to connections/.
#pragma once

#include <memory>
#include <string>

#include "connections/session.hpp"
#include "records/connection.hpp"

namespace quorsql::connections {

// A lease of the profile's pool of `database`, taken at once
// (pg_session.cpp). Throws the pool's text.
std::unique_ptr<Session> pg_session(const records::Connection& conn, const std::string& database);
// The profile's file, opened for the job (sqlite_session.cpp).
std::unique_ptr<Session> sqlite_session(const records::Connection& conn);

}  // namespace quorsql::connections
