/*
 * Tests a profile by opening a real connection on the road its engine and tunnel setting choose,
 * then letting it go. Failures arrive as exceptions, so reaching a return is the proof of success.
 * The tunnel and SQL Server steps are replaceable function objects behind one mutex; they are
 * copied out under it and called after its release, so a slow server holds up no other test.
 */
#include "connections/connection_test.hpp"

#include <fmt/core.h>

#include <mutex>

#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "tunnels/http/transport.hpp"

namespace quorsql::connections {
namespace {

namespace tunnel = tunnels::http;

HttpTunnelOps http_tunnel_ops() {
  HttpTunnelOps ops;
  ops.handshake = [](const records::HttpTunnelConfig& cfg) {
    tunnel::TunnelInfo info = tunnel::tunnel_handshake(cfg);
    return HttpTunnelOps::Handshake{info.php, info.protocol};
  };
  ops.outdated_message = [](const HttpTunnelOps::Handshake& h) {
    tunnel::TunnelInfo info;
    // Only the protocol number is carried back; the other fields of TunnelInfo keep their defaults
    // for this call.
    info.protocol = h.protocol;
    return tunnel::tunnel_outdated_message(info);
  };
  ops.query_value = [](const records::Connection& conn, const std::string& db,
                       const std::string& sql) -> std::optional<std::string> {
    MysqlResult r = MysqlSession(conn, db).road_rows(sql);
    // Covers both a result without rows and a row without columns, so the [0][0] below stays in
    // range.
    if (r.rows.rows.empty() || r.rows.rows[0].empty()) return std::nullopt;
    return r.rows.rows[0][0];
  };
  return ops;
}

// The tunnel operations start out filled in, while mssql starts empty, which test_connection takes
// to mean its own built-in login.
struct Seams {
  std::mutex mu;
  HttpTunnelOps tunnel = http_tunnel_ops();
  MssqlLoginTest mssql;
};

Seams& seams() {
  static Seams s;
  return s;
}

HttpTunnelOps tunnel_ops() {
  std::lock_guard lock(seams().mu);
  HttpTunnelOps ops = seams().tunnel;
  // All three are checked together, so a test cannot get through the handshake and then call an
  // empty function.
  if (!ops.handshake || !ops.outdated_message || !ops.query_value)
    throw Error("The HTTP tunnel is not available in this build yet.");
  return ops;
}

}  // namespace

void set_http_tunnel_ops(HttpTunnelOps ops) {
  std::lock_guard lock(seams().mu);
  seams().tunnel = std::move(ops);
}

void set_mssql_login_test(MssqlLoginTest test) {
  std::lock_guard lock(seams().mu);
  seams().mssql = std::move(test);
}

std::optional<std::string> http_tunnel_version(const records::Connection& conn,
                                               const std::string& database) {
  return tunnel_ops().query_value(conn, database, "SELECT VERSION()");
}

// REQUIRES: conn.http_tunnel is set, as it is dereferenced unchecked. The handshake comes before
// any SQL, so an outdated script is reported as such and not as a failed query.
std::string tunnel_connection_test(const records::Connection& conn) {
  HttpTunnelOps ops = tunnel_ops();
  auto reply = ops.handshake(*conn.http_tunnel);
  if (auto outdated = ops.outdated_message(reply)) throw Error(*outdated);
  auto server = ops.query_value(conn, conn.database.value_or(""), "SELECT VERSION()");
  return fmt::format("Connected through HTTP tunnel (PHP {}, server {})", reply.php,
                     server.value_or(""));
}

std::string test_connection(const records::Connection& conn) {
  switch (conn.db_type) {
    case records::DbType::postgres: {
      // The same name must go to both calls below, or the pool dropped would not be the one for
      // the database tested.
      const std::string db = conn.database.value_or("postgres");
      forget_cached_pool(PoolMap::postgres, conn, db);
      create_pg_pool(conn, db);  // released at once, never cached
      return kConnectedSuccessfully;
    }
    case records::DbType::sqlite:
      // An unnamed temporary: it is destroyed at the semicolon, so the lease ends before the
      // success text is returned.
      ScopedSqliteLease{conn};
      return kConnectedSuccessfully;
    case records::DbType::mssql: {
      MssqlLoginTest login;
      {
        std::lock_guard lock(seams().mu);
        login = seams().mssql;
      }
      if (!login)
        login = [](const records::Connection& c, const std::string& db) {
          engines::mssql::mssql_connect(c, db);
        };
      login(conn, conn.database.value_or("master"));
      return kConnectedSuccessfully;
    }
    case records::DbType::mysql:
    case records::DbType::mariadb:
      break;
  }
  // The pool road opens a pool of its own, never cached, to test the login.
  if (records::uses_http_tunnel(conn)) return tunnel_connection_test(conn);
  // A profile that names no database is tested with an empty name, unlike PostgreSQL and SQL
  // Server, which fall back to a named one.
  const std::string db = conn.database.value_or("");
  forget_cached_pool(PoolMap::mysql, conn, db);
  create_mysql_pool(conn, db);
  return kConnectedSuccessfully;
}

}  // namespace quorsql::connections
