// The saved connection profile and its transport settings, with their JSON
// forms (command arguments `conn`, `srcConn`, `dstConn`, the
// `load_connections` answer, connections.json, the export payload).
//
// Plain values: copy freely, one thread per object. The records carry
// secrets (`password`, SSH `password`/`passphrase`, tunnel `key`) unchanged;
// the connection store encrypts and decrypts them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "records/record.hpp"

namespace quorsql::records {

// Engine of a profile; JSON words "mysql", "mariadb", "postgres", "sqlite",
// "mssql" (values 0 to 4).
enum class DbType : uint8_t { mysql, mariadb, postgres, sqlite, mssql };

inline bool is_mysql_family(DbType t) { return t == DbType::mysql || t == DbType::mariadb; }

struct SshConfig {
  bool enabled = false;
  std::string host;
  uint16_t port = 22;
  std::string username;
  // "key" selects public-key login; any other text password login.
  std::string auth_method;
  std::optional<std::string> password;
  std::optional<std::string> private_key_path;
  std::optional<std::string> passphrase;

  bool operator==(const SshConfig&) const = default;
};

struct SslConfig {
  bool enabled = false;
  // Free text, interpreted by each engine's connector.
  std::string mode = "prefer";
  std::optional<std::string> ca_cert;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  bool accept_invalid_certs = false;

  bool operator==(const SslConfig&) const = default;
};

struct HttpTunnelConfig {
  bool enabled = false;
  std::string url;
  std::string key;
  std::optional<std::string> php_time_limit;
  std::optional<std::string> php_memory_limit;

  bool operator==(const HttpTunnelConfig&) const = default;
};

// Required on reading: db_type, host, port, username (in that order of
// report); id, name and password default to empty texts.
struct Connection {
  std::string id;
  std::string name;
  DbType db_type = DbType::mysql;
  // For sqlite the path of the database file.
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string password;
  std::optional<std::string> database;
  std::optional<SshConfig> ssh;
  std::optional<SslConfig> ssl;
  std::optional<HttpTunnelConfig> http_tunnel;
  std::optional<std::string> queries_path;
  std::optional<std::string> color;
  // Exactly "windows" selects integrated login for SQL Server.
  std::optional<std::string> mssql_auth;
  std::optional<std::string> pipe_name;
  // Kept for the interface: the manager's grouping and the minutes east of
  // UTC in which the grids show date-times. Stored only when set.
  std::optional<std::string> group;
  std::optional<int32_t> timezone_offset_minutes;
  // PostgreSQL: the one schema a job's sessions start in, in place of the
  // role's search path (a dump of one schema sets it). Never stored, sent
  // or read from JSON; the pools of such a profile are its own.
  std::optional<std::string> start_schema;

  bool operator==(const Connection&) const = default;
};

// Whether the profile's statements go through its HTTP tunnel instead of a
// pool: a MySQL-family profile whose tunnel is present and enabled. Every
// module asks this one question.
inline bool uses_http_tunnel(const Connection& conn) {
  return is_mysql_family(conn.db_type) && conn.http_tunnel && conn.http_tunnel->enabled;
}

QUORSQL_RECORD_CODEC(DbType);
QUORSQL_RECORD_CODEC(SshConfig);
QUORSQL_RECORD_CODEC(SslConfig);
QUORSQL_RECORD_CODEC(HttpTunnelConfig);
QUORSQL_RECORD_CODEC(Connection);

// The named forms; each throws ReadError (read.hpp) on a fault.
DbType db_type_from_json(const boost::json::value& v);
std::string db_type_to_json(DbType t);
Connection connection_from_json(const boost::json::value& v);
// The whole text of connections.json (or a version-1 export payload).
std::vector<Connection> connection_list_from_json_text(std::string_view text);
std::string connection_to_json(const Connection& c);
std::string connection_to_pretty_json(const Connection& c);
// The stored file's text: a pretty array of profiles, "[]" when empty.
std::string connection_list_to_pretty_json(const std::vector<Connection>& list);
SshConfig ssh_config_from_json(const boost::json::value& v);
SslConfig ssl_config_from_json(const boost::json::value& v);
HttpTunnelConfig http_tunnel_config_from_json(const boost::json::value& v);

}  // namespace quorsql::records
