/*
 * Runs one catalog statement on a session opened for that call, so nothing is kept between calls;
 * open_session hands the session itself to readers that work on one directly.
 */
#include "catalog/sources.hpp"

#include "connections/connect_options.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"

namespace quorsql::catalog {

TextRows mysql_rows(const Connection& conn, const std::string& database, std::string_view sql,
                    const Params& params) {
  return connections::MysqlSession(conn, database).road_rows(sql, params).rows;
}

TextRows pg_rows(const Connection& conn, const std::string& database, std::string_view sql,
                 const Params& params) {
  // The temporary session lives until the rows have been returned, then is released.
  return open_session(conn, database)->rows(sql, params);
}

std::unique_ptr<connections::Session> open_session(const Connection& conn,
                                                   const std::string& database) {
  return connections::Session::open(conn, database);
}

void refuse_mssql() { throw Error(connections::kMssqlNotYet); }

}  // namespace quorsql::catalog
