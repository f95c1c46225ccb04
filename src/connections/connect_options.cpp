#include "connections/connect_options.hpp"

#include <mutex>
#include <optional>

#include "connections/secrets.hpp"
#include "core/error.hpp"
#include "engines/quote.hpp"

namespace quorsql::connections {
namespace {

struct TunnelStarter {
  std::mutex mu;
  SshTunnelStarter starter;
};

TunnelStarter& tunnels() {
  static TunnelStarter r;
  return r;
}

// The refusals that need no network, in the order they are reported. A
// secret still sealed (a keyring locked at load) is opened here first, the
// keyring asked to unlock, so one that cannot be is said before anything
// connects; the roads that send it open it again from the key then kept.
void check_profile(const records::Connection& conn) {
  if (conn.http_tunnel && conn.http_tunnel->enabled) throw Error(kHttpTunnelRefused);
  records::clear_secret(conn.password, "password");
  if (conn.ssh && conn.ssh->enabled) records::clear_ssh_secrets(*conn.ssh);
}

bool ssl_on(const records::Connection& conn) { return conn.ssl && conn.ssl->enabled; }

}  // namespace

void set_ssh_tunnel_starter(SshTunnelStarter starter) {
  auto& r = tunnels();
  std::lock_guard lock(r.mu);
  r.starter = std::move(starter);
}

Endpoint pool_ssh_endpoint(const records::Connection& conn) {
  check_profile(conn);
  if (!conn.ssh || !conn.ssh->enabled) return {conn.host, conn.port};
  SshTunnelStarter starter;
  {
    auto& r = tunnels();
    std::lock_guard lock(r.mu);
    starter = r.starter;
  }
  if (!starter) throw Error("SSH tunnels are not available in this build yet.");
  // The starter owns the tunnel registry: it reuses a live tunnel only for
  // the same account, target and credentials.
  return {"127.0.0.1", starter(*conn.ssh, conn.host, conn.port)};
}

engines::mysql::SslMode mysql_ssl_mode(std::string_view word) {
  using engines::mysql::SslMode;
  if (word == "disable") return SslMode::disabled;
  if (word == "require") return SslMode::required;
  if (word == "verify-ca") return SslMode::verify_ca;
  if (word == "verify-full" || word == "verify-identity") return SslMode::verify_identity;
  // "allow" is a PostgreSQL word; preferred is the nearest MySQL mode and
  // checks no less.
  if (word == "prefer" || word == "allow" || word.empty()) return SslMode::preferred;
  throw Error::format(
      "Unknown SSL mode \"{}\" for MySQL/MariaDB: use disable, prefer, require, verify-ca or "
      "verify-full.",
      word);
}

engines::postgres::SslMode pg_ssl_mode(std::string_view word) {
  using engines::postgres::SslMode;
  if (word == "disable") return SslMode::disable;
  if (word == "allow") return SslMode::allow;
  if (word == "require") return SslMode::require;
  if (word == "verify-ca") return SslMode::verify_ca;
  if (word == "verify-full") return SslMode::verify_full;
  if (word == "prefer" || word.empty()) return SslMode::prefer;
  throw Error::format(
      "Unknown SSL mode \"{}\" for PostgreSQL: use disable, allow, prefer, require, verify-ca or "
      "verify-full.",
      word);
}

namespace {

// What both engines' options take from the profile alike; each engine reads
// the SSL mode word by its own rule.
template <typename Options, typename SslModeOf>
Options profile_connect_options(const records::Connection& conn, const std::string& database,
                                SslModeOf ssl_mode_of) {
  check_profile(conn);
  Options o;
  if (ssl_on(conn)) {
    o.ssl_mode = ssl_mode_of(conn.ssl->mode);
    o.ca_cert = conn.ssl->ca_cert;
    o.client_cert = conn.ssl->client_cert;
    o.client_key = conn.ssl->client_key;
  }
  Endpoint e = pool_ssh_endpoint(conn);
  o.host = e.host;
  o.port = e.port;
  o.user = conn.username;
  if (!database.empty()) o.database = database;
  if (!conn.password.empty()) o.password = records::clear_secret(conn.password, "password");
  return o;
}

}  // namespace

engines::mysql::ConnectOptions mysql_connect_options(const records::Connection& conn,
                                                     const std::string& database) {
  auto o = profile_connect_options<engines::mysql::ConnectOptions>(conn, database, mysql_ssl_mode);
  o.session_statement = engines::mysql::kSessionStatement;
  return o;
}

engines::postgres::ConnectOptions pg_connect_options(const records::Connection& conn,
                                                     const std::string& database) {
  auto o = profile_connect_options<engines::postgres::ConnectOptions>(conn, database, pg_ssl_mode);
  if (conn.start_schema)
    o.search_path = engines::quote_ident(records::DbType::postgres, *conn.start_schema);
  return o;
}

}  // namespace quorsql::connections
