#include "schema/sessions.hpp"

#include "catalog/sources_drivers.hpp"
#include "connections/mysql_session.hpp"
#include "core/error.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"

namespace quorsql::schema {

std::string mysql_name(std::string_view database, std::string_view name) {
  return engines::quote_qualified(DbType::mysql, database, name);
}

std::string pg_name(std::string_view schema, std::string_view name) {
  return engines::quote_ident(DbType::postgres, schema) + "." +
         engines::quote_ident(DbType::postgres, name);
}

PgSession::PgSession(const Connection& conn, const std::string& database)
    : lease_(connections::get_pg_pool(conn, database)->acquire()) {
  auto schema = lease_->query_value("SELECT current_schema()");
  if (!schema)
    throw Error("No schema is selected: the search path names no schema that exists.");
  schema_ = std::move(*schema);
}

void PgSession::execute(std::string_view sql) { lease_->execute(sql); }

catalog::TextRows PgSession::rows(std::string_view sql,
                                  const std::vector<catalog::TextCell>& params) {
  return catalog::pg_text_rows(*lease_, sql, params);
}

void PgSession::transaction(const std::function<void()>& work) {
  lease_->execute("BEGIN");
  try {
    work();
    lease_->execute("COMMIT");
  } catch (...) {
    try {
      lease_->execute("ROLLBACK");
    } catch (const std::exception&) {
      // A connection that cannot roll back must not serve anyone again.
      lease_.discard();
    }
    throw;
  }
}

void mysql_plain(const Connection& conn, const std::string& database, std::string_view sql) {
  connections::MysqlSession(conn, database).execute(sql);
}

catalog::TextRows mysql_plain_rows(const Connection& conn, const std::string& database,
                                   std::string_view sql) {
  return connections::MysqlSession(conn, database).rows(sql).rows;
}

void mssql_run(const Connection& conn, const std::string& database,
               const std::vector<std::string>& statements) {
  auto client = engines::mssql::mssql_connect(conn, database);
  for (const auto& s : statements) engines::mssql::mssql_execute(client, s);
}

}  // namespace quorsql::schema
