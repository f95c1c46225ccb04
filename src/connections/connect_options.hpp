// Turns a saved profile and a database name into the options the MySQL and
// PostgreSQL drivers open their connections with: endpoint (the profile's
// host, or the loopback end of an SSH tunnel), login, default database and
// TLS. The SSH tunnels themselves, and their registry, belong to the tunnel
// module, which start-up installs here as the tunnel starter.
//
// Thread safety: every function may be called from any thread. The starter
// sits behind one mutex, held only to install or copy it, never while a
// tunnel starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "records/connection.hpp"

namespace quorsql::connections {

inline constexpr const char* kHttpTunnelRefused =
    "This feature is not available over the HTTP tunnel yet.";
// What every feature without a SQL Server road answers for such a profile.
inline constexpr const char* kMssqlNotYet = "MSSQL not yet implemented";

struct Endpoint {
  std::string host;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// Where the driver connects. Refuses (throws Error) a profile whose HTTP
// tunnel is enabled, or whose password, SSH password or SSH key passphrase
// is still an undecrypted "enc:v1:" value; with SSH enabled answers
// 127.0.0.1 and the port of a live registered tunnel, or of a new one.
Endpoint pool_ssh_endpoint(const records::Connection& conn);

// Options of one MySQL-family connection; `database` empty means none. The
// session statement of every pool session is included.
engines::mysql::ConnectOptions mysql_connect_options(const records::Connection& conn,
                                                     const std::string& database);
// Options of one PostgreSQL connection; `database` empty means the
// database named like the user.
engines::postgres::ConnectOptions pg_connect_options(const records::Connection& conn,
                                                     const std::string& database);

// The TLS mode for an SSL mode word, compared exactly. A word the engine
// does not know is refused with a clear message rather than quietly
// connecting with less checking than the user asked for.
engines::mysql::SslMode mysql_ssl_mode(std::string_view word);
engines::postgres::SslMode pg_ssl_mode(std::string_view word);

// Starts an SSH tunnel to target host and port and answers its local port
// on 127.0.0.1; throws Error with the tunnel's text on failure.
using SshTunnelStarter =
    std::function<uint16_t(const records::SshConfig& ssh, const std::string& host, uint16_t port)>;
// The program's start-up installs the SSH module's starter here (tests install
// their own). Until one is installed, SSH profiles get a clear error.
void set_ssh_tunnel_starter(SshTunnelStarter starter);

}  // namespace quorsql::connections
