// How the schema commands reach a server: qualified names, the schema a
// PostgreSQL command's connections::Session names (a change goes in the
// session's own transaction), plain-text MySQL statements and rows
// on a MySQL-family session (the pool or the HTTP tunnel), and a SQL
// Server client per call.
//
// Every function may be called from any worker thread; nothing is shared
// beyond the cached pools of the registry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/text_rows.hpp"
#include "connections/session.hpp"
#include "records/connection.hpp"

namespace quorsql::schema {

using records::Connection;
using records::DbType;

// "`db`.`name`" (backticks doubled in each part), or "`name`" when the
// database is empty.
std::string mysql_name(std::string_view database, std::string_view name);
// "\"schema\".\"name\"", double quotes doubled in each part.
std::string pg_name(std::string_view schema, std::string_view name);

// The schema a PostgreSQL command's statements name: the session's current
// schema, read once at the start on the session's one connection, so the
// names stay right whatever search path the connection was given earlier.
// Throws the driver's text, or an error when no schema is selected (the
// search path names no existing schema).
std::string pg_current_schema(connections::Session& session);

// One statement as plain text (no prepare) for `database`, on a MySQL-family
// session. Throws the driver's or tunnel's text.
void mysql_plain(const Connection& conn, const std::string& database, std::string_view sql);
// The rows of one plain-text statement, the same way.
catalog::TextRows mysql_plain_rows(const Connection& conn, const std::string& database,
                                   std::string_view sql);

// Connects to `database`, runs each statement as one batch in order and
// stops at the first failure, whose text is thrown.
void mssql_run(const Connection& conn, const std::string& database,
               const std::vector<std::string>& statements);

}  // namespace quorsql::schema
