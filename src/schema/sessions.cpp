/*
 * Builds the quoted names that schema commands put into their SQL, and runs their statements. The
 * MySQL helpers open a session for each call, so a setting made in one call cannot be counted on
 * in the next, while the SQL Server helper keeps one client for its whole list.
 */
#include "schema/sessions.hpp"

#include "core/error.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/quote.hpp"

namespace quorsql::schema {

std::string mysql_name(std::string_view database, std::string_view name) {
  return engines::quote_qualified(DbType::mysql, database, name);
}

// The dot is written even for an empty schema, unlike in mysql_name, so pass a real one.
std::string pg_name(std::string_view schema, std::string_view name) {
  return engines::quote_ident(DbType::postgres, schema) + "." +
         engines::quote_ident(DbType::postgres, name);
}

std::string pg_current_schema(connections::Session& session) {
  auto schema = session.pg_statement(
      [](engines::postgres::Connection& c) { return c.query_value("SELECT current_schema()"); });
  if (!schema) throw Error("No schema is selected: the search path names no schema that exists.");
  return std::move(*schema);
}

void mysql_plain(const Connection& conn, const std::string& database, std::string_view sql) {
  connections::Session::open(conn, database)->execute(sql);
}

catalog::TextRows mysql_plain_rows(const Connection& conn, const std::string& database,
                                   std::string_view sql) {
  return connections::Session::open(conn, database)->rows(sql);
}

void mssql_run(const Connection& conn, const std::string& database,
               const std::vector<std::string>& statements) {
  auto client = engines::mssql::mssql_connect(conn, database);
  // No transaction is opened here: statements before a failing one are not rolled back.
  for (const auto& s : statements) engines::mssql::mssql_execute(client, s);
}

}  // namespace quorsql::schema
