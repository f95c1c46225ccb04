#include "catalog/sources.hpp"

#include "catalog/sources_drivers.hpp"
#include "connections/connect_options.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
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

std::unique_ptr<connections::Session> open_session(const Connection& conn,
                                                   const std::string& database) {
  return connections::Session::open(conn, database);
}

struct SqliteSession::Impl {
  explicit Impl(const Connection& conn) : db(conn) {}
  connections::ScopedSqliteLease db;
};

SqliteSession::SqliteSession(const Connection& conn) : impl_(std::make_unique<Impl>(conn)) {}

SqliteSession::~SqliteSession() = default;

TextRows SqliteSession::rows(std::string_view sql, const Params& params) {
  return sqlite_text_rows(*impl_->db, sql, params);
}

void refuse_mssql() { throw Error(connections::kMssqlNotYet); }

}  // namespace quorsql::catalog
