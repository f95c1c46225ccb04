/*
 * Describes the connection profile and its transport settings as tables of JSON keys and member
 * pointers, then offers named functions that read and write them. The functions hold no logic of
 * their own: read takes a parsed value, read_text takes raw text, and to_json writes compact text
 * unless its second argument asks for the pretty form. Connection nests the three transport
 * records, so a change to one of their tables also changes the JSON of a whole profile.
 */
#include "records/connection.hpp"

#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::records {

using P = Presence;

template <>
struct EnumDesc<DbType> {
  // Words are matched to enumerators by position: "postgres" has index 2 and so stands for
  // DbType::postgres. A new engine must take the same place in both lists.
  static constexpr std::string_view words[] = {"mysql", "mariadb", "postgres", "sqlite", "mssql"};
};

template <>
struct RecordDesc<SshConfig> {
  static constexpr std::string_view name = "SshConfig";
  // The last three fields are optional, not defaulted, so an array form must hold all eight
  // elements, whereas an object may leave these keys out.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &SshConfig::enabled, P::defaulted),
      field("host", &SshConfig::host, P::defaulted), field("port", &SshConfig::port, P::defaulted),
      field("username", &SshConfig::username, P::defaulted),
      field("auth_method", &SshConfig::auth_method, P::defaulted),
      field("password", &SshConfig::password, P::optional),
      field("private_key_path", &SshConfig::private_key_path, P::optional),
      field("passphrase", &SshConfig::passphrase, P::optional));
};

template <>
struct RecordDesc<SslConfig> {
  static constexpr std::string_view name = "SslConfig";
  // client_key is the last optional field, so an array must reach element 5; only
  // accept_invalid_certs after it may be missing.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &SslConfig::enabled, P::defaulted),
      field("mode", &SslConfig::mode, P::defaulted),
      field("ca_cert", &SslConfig::ca_cert, P::optional),
      field("client_cert", &SslConfig::client_cert, P::optional),
      field("client_key", &SslConfig::client_key, P::optional),
      field("accept_invalid_certs", &SslConfig::accept_invalid_certs, P::defaulted));
};

template <>
struct RecordDesc<HttpTunnelConfig> {
  static constexpr std::string_view name = "HttpTunnelConfig";
  // Both PHP limits are std::optional members but are marked defaulted, so they do not force an
  // array to reach them.
  static constexpr auto fields =
      std::make_tuple(field("enabled", &HttpTunnelConfig::enabled, P::defaulted),
                      field("url", &HttpTunnelConfig::url, P::defaulted),
                      field("key", &HttpTunnelConfig::key, P::defaulted),
                      field("php_time_limit", &HttpTunnelConfig::php_time_limit, P::defaulted),
                      field("php_memory_limit", &HttpTunnelConfig::php_memory_limit, P::defaulted));
};

template <>
struct RecordDesc<Connection> {
  static constexpr std::string_view name = "Connection";
  // database is element 8, which makes eight the shortest array form; the fields from ssh to
  // pipe_name may be cut off its end. group and timezone_offset_minutes have no array position, so
  // the array form ends at pipe_name, element 15. start_schema is deliberately not listed: it
  // never reaches the JSON, yet operator== compares it, so a profile with it set does not equal
  // its own copy read back.
  static constexpr auto fields = std::make_tuple(
      field("id", &Connection::id, P::defaulted), field("name", &Connection::name, P::defaulted),
      field("db_type", &Connection::db_type), field("host", &Connection::host),
      field("port", &Connection::port), field("username", &Connection::username),
      field("password", &Connection::password, P::defaulted),
      // Optional in an object, but an array form must reach it.
      field("database", &Connection::database, P::optional),
      field("ssh", &Connection::ssh, P::defaulted), field("ssl", &Connection::ssl, P::defaulted),
      field("http_tunnel", &Connection::http_tunnel, P::defaulted),
      field("queries_path", &Connection::queries_path, P::defaulted),
      field("color", &Connection::color, P::defaulted),
      field("mssql_auth", &Connection::mssql_auth, P::defaulted),
      field("pipe_name", &Connection::pipe_name, P::defaulted),
      field("group", &Connection::group, P::defaulted).omitted_when_absent().in_object_only(),
      field("timezone_offset_minutes", &Connection::timezone_offset_minutes, P::defaulted)
          .omitted_when_absent()
          .in_object_only());
};

QUORSQL_DEFINE_ENUM(DbType)
QUORSQL_DEFINE_RECORD(SshConfig)
QUORSQL_DEFINE_RECORD(SslConfig)
QUORSQL_DEFINE_RECORD(HttpTunnelConfig)
QUORSQL_DEFINE_RECORD(Connection)

DbType db_type_from_json(const boost::json::value& v) { return read<DbType>(v); }
std::string db_type_to_json(DbType t) { return to_json(t); }
Connection connection_from_json(const boost::json::value& v) { return read<Connection>(v); }
// The vector needs no table of its own, since its elements are read through the Connection table.
std::vector<Connection> connection_list_from_json_text(std::string_view text) {
  return read_text<std::vector<Connection>>(text);
}
std::string connection_to_json(const Connection& c) { return to_json(c); }
std::string connection_to_pretty_json(const Connection& c) { return to_json(c, true); }
std::string connection_list_to_pretty_json(const std::vector<Connection>& list) {
  return to_json(list, true);
}
SshConfig ssh_config_from_json(const boost::json::value& v) { return read<SshConfig>(v); }
SslConfig ssl_config_from_json(const boost::json::value& v) { return read<SslConfig>(v); }
HttpTunnelConfig http_tunnel_config_from_json(const boost::json::value& v) {
  return read<HttpTunnelConfig>(v);
}

}  // namespace quorsql::records
