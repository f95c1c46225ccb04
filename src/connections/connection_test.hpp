// The body of the `test_connection` command, and the seams through which the
// HTTP tunnel and SQL Server modules join it and `get_server_version`.
//
// Thread safety: may be called from any thread; the only shared state is the
// pool registry (and the seams, which are set once at start-up).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "records/connection.hpp"

namespace quorsql::connections {

inline constexpr const char* kConnectedSuccessfully = "Connected successfully";

// Proves that the profile reaches its server and logs in; answers the
// success text or throws Error with the failing step's text. A MySQL-family
// or PostgreSQL test first drops the registry's cached pool of the key, so
// the next feature connects with the profile's settings of now.
std::string test_connection(const records::Connection& conn);

// What the HTTP tunnel module offers these commands.
struct HttpTunnelOps {
  struct Handshake {
    std::string php;
    uint32_t protocol = 0;
  };
  std::function<Handshake(const records::HttpTunnelConfig&)> handshake;
  // Empty when the endpoint script is recent enough, else the message.
  std::function<std::optional<std::string>(const Handshake&)> outdated_message;
  // First column of the first row of `sql` run through the tunnel; none
  // for no row or NULL.
  std::function<std::optional<std::string>(const records::Connection&, const std::string& db,
                                           const std::string& sql)>
      query_value;
};
void set_http_tunnel_ops(HttpTunnelOps ops);

// Logs in to SQL Server with the profile and `database`, then disconnects;
// throws Error with the login's text.
using MssqlLoginTest =
    std::function<void(const records::Connection& conn, const std::string& database)>;
void set_mssql_login_test(MssqlLoginTest test);

// The tunnel branch of the test: "Connected through HTTP tunnel (PHP {},
// server {})" or the failing step's text.
std::string tunnel_connection_test(const records::Connection& conn);
// SELECT VERSION() through the profile's HTTP tunnel.
std::optional<std::string> http_tunnel_version(const records::Connection& conn,
                                               const std::string& database);

}  // namespace quorsql::connections
