// Whether the two ends of a transfer are one database. A copy onto its own
// source drops each table before reading it, so it must be refused before
// anything is touched. Profiles are compared by where they reach, not by
// their name or account: the engine family, the server (host, with the
// loopback names taken as one, and port; through SSH also the SSH server;
// through the HTTP tunnel its address) and the database. SQLite ends are
// one when their files are one file after resolving the paths.
//
// Pure apart from reading the file system for SQLite paths; safe from any
// thread.
#pragma once

#include <string>

#include "records/connection.hpp"

namespace quorsql::transfer {

bool same_database(const records::Connection& a, const std::string& a_db,
                   const records::Connection& b, const std::string& b_db);

// Throws Error naming the database when same_database holds.
void refuse_same_database(const records::Connection& source, const std::string& source_db,
                          const records::Connection& destination,
                          const std::string& destination_db);

// One look at an SQLite destination before the first object, so that a
// file that cannot be opened is one error naming it rather than one per
// table, view or routine. Throws Error ("Nothing was copied: ...").
void check_sqlite_destination(const records::Connection& destination);

}  // namespace quorsql::transfer
