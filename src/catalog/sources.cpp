#include "catalog/sources.hpp"

#include "catalog/sources_drivers.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::catalog {

TextRows mysql_rows(const Connection& conn, const std::string& database, std::string_view sql,
                    const Params& params) {
  if (uses_tunnel(conn)) {
    // The tunnel has no bind values: they travel as literals in the text.
    auto reply = tunnels::http::tunnel_query(conn, database,
                                             tunnels::http::tunnel_inline_params(sql, params));
    return TextRows{std::move(reply.columns), std::move(reply.rows)};
  }
  auto pool = connections::get_mysql_pool(conn, database);
  auto lease = pool->acquire();
  return mysql_text_rows(*lease, sql, params);
}

TextRows pg_rows(const Connection& conn, const std::string& database, std::string_view sql,
                 const Params& params) {
  auto pool = connections::get_pg_pool(conn, database);
  auto lease = pool->acquire();
  return pg_text_rows(*lease, sql, params);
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

bool uses_tunnel(const Connection& conn) {
  return is_mysql_family(conn.db_type) && conn.http_tunnel && conn.http_tunnel->enabled;
}

void refuse_tunnel() { throw Error("This feature is not available over the HTTP tunnel yet."); }

void refuse_mssql() { throw Error("MSSQL not yet implemented"); }

}  // namespace quorsql::catalog
