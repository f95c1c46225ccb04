// How the catalog readers reach a database: one statement on a MySQL-family
// session (connections/mysql/mysql_session.hpp: the shared pool or the HTTP
// tunnel), on the profile's shared PostgreSQL pool, or on an SQLite file
// opened for the call, with every row read as
// text (see text_rows.hpp). Values are bound as parameters, never written
// into the statement, except over the tunnel, which has no bind values and
// gets them as MySQL literals.
//
// Safe from any thread; each call takes one pooled connection for the
// length of its one statement. Failures throw Error with the pool's or the
// driver's text unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"
#include "core/error.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

using Params = std::vector<TextCell>;

// `?` placeholders, each bound as a nullable text (over the HTTP tunnel
// written in as a literal, NULL for none). Failures throw the pool's, the
// driver's or the tunnel's text.
TextRows mysql_rows(const Connection& conn, const std::string& database, std::string_view sql,
                    const Params& params = {});
// `$n` placeholders, each bound as untyped text (NULL for none).
TextRows pg_rows(const Connection& conn, const std::string& database, std::string_view sql,
                 const Params& params = {});

// The session of a catalog call made with a profile: the readers that take
// a command's connections::Session run on it (`database`: the MySQL
// family's, or the PostgreSQL pool's; for SQLite the profile's file, opened
// for the call and closed with the session). Throws the pool's, the driver's or
// the tunnel's text.
std::unique_ptr<connections::Session> open_session(const Connection& conn,
                                                   const std::string& database);

// For the few readers SQL Server lacks (snapshot, character sets, the plain
// table-name list): answers the program's text for that instead of guessing.
[[noreturn]] void refuse_mssql();

}  // namespace quorsql::catalog
