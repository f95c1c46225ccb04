#include "catalog/sources.hpp"

#include "catalog/sources_drivers.hpp"
#include "connections/connect_options.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/session.hpp"

namespace quorsql::catalog {

TextRows mysql_rows(const Connection& conn, const std::string& database, std::string_view sql,
                    const Params& params) {
  return connections::MysqlSession(conn, database).rows(sql, params).rows;
}

TextRows pg_rows(const Connection& conn, const std::string& database, std::string_view sql,
                 const Params& params) {
  auto pool = connections::get_pg_pool(conn, database);
  auto lease = pool->acquire();
  return pg_text_rows(*lease, sql, params);
}

TextRows sqlite_rows(const Connection& conn, std::string_view sql, const Params& params) {
  return open_session(conn, "")->rows(sql, params);
}

std::unique_ptr<connections::Session> open_session(const Connection& conn,
                                                   const std::string& database) {
  return connections::Session::open(conn, database);
}

void refuse_mssql() { throw Error(connections::kMssqlNotYet); }

}  // namespace quorsql::catalog
