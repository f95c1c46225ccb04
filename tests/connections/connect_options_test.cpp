#include "connections/connect_options.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "connections/secrets.hpp"
#include "core/error.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::connections {
namespace {

using engines::mysql::SslMode;
using PgMode = engines::postgres::SslMode;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

records::Connection offline_profile() {
  records::Connection c;
  c.id = "p1";
  c.db_type = records::DbType::mysql;
  c.host = "db.example";
  c.port = 3306;
  c.username = "app";
  c.password = "secret";
  return c;
}

records::SshConfig ssh_on(const std::string& user = "tunnel") {
  records::SshConfig s;
  s.enabled = true;
  s.host = "jump.example";
  s.port = 22;
  s.username = user;
  return s;
}

TEST(ConnectOptions, RefusalsComeInTheirOrder) {
  const std::string enc = "enc:v1:AAAA";
  struct Case {
    const char* label;
    std::function<void(records::Connection&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {"HTTP tunnel on, also with SSH",
       [&](records::Connection& c) {
         c.http_tunnel = records::HttpTunnelConfig{};
         c.http_tunnel->enabled = true;
         c.password = enc;
         c.ssh = ssh_on();
       },
       kHttpTunnelRefused},
      {"undecrypted password without SSH", [&](records::Connection& c) { c.password = enc; },
       undecryptable_secret_message("password")},
      {"undecrypted password before SSH secrets",
       [&](records::Connection& c) {
         c.password = enc;
         c.ssh = ssh_on();
         c.ssh->password = enc;
       },
       undecryptable_secret_message("password")},
      {"SSH password before passphrase",
       [&](records::Connection& c) {
         c.ssh = ssh_on();
         c.ssh->password = enc;
         c.ssh->passphrase = enc;
       },
       undecryptable_secret_message("SSH password")},
      {"SSH passphrase, whatever the login method",
       [&](records::Connection& c) {
         c.ssh = ssh_on();
         c.ssh->auth_method = "password";
         c.ssh->passphrase = enc;
       },
       undecryptable_secret_message("SSH key passphrase")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto conn = offline_profile();
    c.edit(conn);
    EXPECT_EQ(error_of([&] { pool_ssh_endpoint(conn); }), c.error);
    EXPECT_EQ(error_of([&] { mysql_connect_options(conn, "db"); }), c.error);
    EXPECT_EQ(error_of([&] { pg_connect_options(conn, "db"); }), c.error);
  }

  // Disabled SSH and disabled HTTP tunnel are not looked at.
  auto conn = offline_profile();
  conn.http_tunnel = records::HttpTunnelConfig{};
  conn.ssh = ssh_on();
  conn.ssh->enabled = false;
  conn.ssh->password = enc;
  conn.password = "enc:v1";  // shorter than the prefix: a plain password
  EXPECT_EQ(pool_ssh_endpoint(conn), (Endpoint{"db.example", 3306}));
}

TEST(ConnectOptions, SslModeWords) {
  const std::pair<const char*, SslMode> mysql_rows[] = {
      {"disable", SslMode::disabled},
      {"prefer", SslMode::preferred},
      {"", SslMode::preferred},
      {"allow", SslMode::preferred},
      {"require", SslMode::required},
      {"verify-ca", SslMode::verify_ca},
      {"verify-full", SslMode::verify_identity},
      {"verify-identity", SslMode::verify_identity},
  };
  for (auto [word, mode] : mysql_rows) EXPECT_EQ(mysql_ssl_mode(word), mode) << word;
  const std::pair<const char*, PgMode> pg_rows[] = {
      {"disable", PgMode::disable},         {"allow", PgMode::allow},
      {"prefer", PgMode::prefer},           {"", PgMode::prefer},
      {"require", PgMode::require},         {"verify-ca", PgMode::verify_ca},
      {"verify-full", PgMode::verify_full},
  };
  for (auto [word, mode] : pg_rows) EXPECT_EQ(pg_ssl_mode(word), mode) << word;

  // Words that would otherwise quietly weaken checking are refused.
  for (const char* word : {"VERIFY-FULL", "Require", "verify_full", "strict"}) {
    EXPECT_EQ(error_of([&] { mysql_ssl_mode(word); }),
              std::string("Unknown SSL mode \"") + word +
                  "\" for MySQL/MariaDB: use disable, prefer, require, verify-ca or verify-full.");
    EXPECT_NE(error_of([&] { pg_ssl_mode(word); }), "") << word;
  }
  EXPECT_EQ(error_of([] { pg_ssl_mode("verify-identity"); }),
            "Unknown SSL mode \"verify-identity\" for PostgreSQL: use disable, allow, prefer, "
            "require, verify-ca or verify-full.");

  // A disabled SSL block is not read, so its mode word cannot fail.
  auto conn = offline_profile();
  conn.ssl = test::ssl("bogus", "/ca.pem");
  conn.ssl->enabled = false;
  auto o = mysql_connect_options(conn, "");
  EXPECT_EQ(o.ssl_mode, SslMode::preferred);
  EXPECT_EQ(o.ca_cert, std::nullopt);
  EXPECT_EQ(pg_connect_options(conn, "").ssl_mode, PgMode::prefer);
  conn.ssl->enabled = true;
  EXPECT_NE(error_of([&] { mysql_connect_options(conn, ""); }), "");
}

TEST(ConnectOptions, LoginFieldsAsTheProfileHoldsThem) {
  auto conn = offline_profile();
  conn.ssl = test::ssl("verify-full", "/ca.pem");
  conn.ssl->client_cert = "";
  conn.ssl->client_key = "/k.pem";
  auto m = mysql_connect_options(conn, "shop");
  EXPECT_EQ(m.host, "db.example");
  EXPECT_EQ(m.port, 3306);
  EXPECT_EQ(m.user, "app");
  EXPECT_EQ(m.password, "secret");
  EXPECT_EQ(m.database, "shop");
  EXPECT_EQ(m.ssl_mode, SslMode::verify_identity);
  EXPECT_EQ(m.ca_cert, "/ca.pem");
  EXPECT_EQ(m.client_cert, "");
  EXPECT_EQ(m.client_key, "/k.pem");
  EXPECT_EQ(m.session_statement, engines::mysql::kSessionStatement);

  conn.password = "";
  conn.username = "";
  auto empty = mysql_connect_options(conn, "");
  EXPECT_EQ(empty.password, std::nullopt);
  EXPECT_EQ(empty.database, std::nullopt);
  EXPECT_EQ(empty.user, "");
  auto pg = pg_connect_options(conn, "");
  EXPECT_EQ(pg.password, std::nullopt);
  EXPECT_EQ(pg.database, std::nullopt);
  EXPECT_EQ(pg.ssl_mode, PgMode::verify_full);
}

// A loopback listener standing in for a tunnel's local end.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { stop(); }
  void stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(ConnectOptions, SshEndpointComesFromTheTunnelStarterWithTheProfilesCredentials) {
  std::vector<std::unique_ptr<Listener>> tunnels;
  std::vector<std::string> started;
  std::atomic<bool> fail{false};
  set_ssh_tunnel_starter(
      [&](const records::SshConfig& ssh, const std::string& host, uint16_t port) {
        if (fail) throw Error("SSH: cannot connect to jump.example:22 — refused");
        started.push_back(fmt::format("{}@{}:{}->{}:{} {}", ssh.username, ssh.host, ssh.port, host,
                                      port, ssh.password.value_or("")));
        tunnels.push_back(std::make_unique<Listener>());
        return tunnels.back()->port();
      });
  struct Reset {
    ~Reset() { set_ssh_tunnel_starter(nullptr); }
  } reset;

  auto a = offline_profile();
  a.ssh = ssh_on("shared");
  a.ssh->password = "one";
  auto b = a;  // other credentials, same account and target
  b.id = "p2";
  b.ssh->password = "two";

  Endpoint first = pool_ssh_endpoint(a);
  EXPECT_EQ(first.host, "127.0.0.1");
  EXPECT_EQ(first.port, tunnels[0]->port());
  EXPECT_NE(pool_ssh_endpoint(b).port, first.port);
  EXPECT_EQ(started, (std::vector<std::string>{"shared@jump.example:22->db.example:3306 one",
                                               "shared@jump.example:22->db.example:3306 two"}));
  EXPECT_EQ(mysql_connect_options(a, "").host, "127.0.0.1");

  fail = true;
  EXPECT_EQ(error_of([&] { pool_ssh_endpoint(a); }),
            "SSH: cannot connect to jump.example:22 — refused");
}

TEST(ConnectOptions, SshWithoutTunnelModuleIsAClearError) {
  auto conn = offline_profile();
  conn.ssh = ssh_on("nobody-else");
  EXPECT_EQ(error_of([&] { mysql_connect_options(conn, ""); }),
            "SSH tunnels are not available in this build yet.");
}

}  // namespace
}  // namespace quorsql::connections
