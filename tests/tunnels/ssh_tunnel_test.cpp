// Tunnels through testenv's OpenSSH server to its MariaDB: concurrent
// connections, the registry's sharing and replacement rules, refusals that
// must leave nothing running, the command and the pools' hook.
#include "tunnels/ssh/ssh_tunnel.hpp"

#include <mysql.h>

#include <barrier>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "connections/connect_options.hpp"
#include "connections/secrets.hpp"
#include "support/command_call.hpp"
#include "tunnel_support.hpp"
#include "tunnels/commands.hpp"
#include "tunnels/ssh/tunnel_registry.hpp"

namespace quorsql::tunnels {
namespace {

using test::error_of;
using test::key_login;
using test::password_login;
using testenv::mysql_server;
using testenv::ssh_server;

// Also frees a handle whose connection attempt failed, so early returns need no cleanup.
struct MysqlFree {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using Mysql = std::unique_ptr<MYSQL, MysqlFree>;

// Logs in to the database on a local port, be it a tunnel's or, for comparison, the server's own.
// A failure is recorded but not fatal and gives null, so callers check the result before using it.
Mysql connect_through(uint16_t port) {
  const auto& m = mysql_server();
  Mysql db(mysql_init(nullptr));
  // Seconds, for connecting and for each read: a tunnel that stalls fails the test instead of
  // hanging it.
  unsigned timeout = 20;
  mysql_optionsv(db.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(db.get(), MYSQL_OPT_READ_TIMEOUT, &timeout);
  // The numeric address matters: for "localhost" the client library would use a Unix socket and
  // ignore the port, bypassing the tunnel.
  if (!mysql_real_connect(db.get(), "127.0.0.1", m.user.c_str(), m.password.c_str(),
                          m.database.c_str(), port, nullptr, 0)) {
    ADD_FAILURE() << "connect through " << port << ": " << mysql_error(db.get());
    return nullptr;
  }
  return db;
}

// The single value of a one-row, one-column query.
std::string scalar(MYSQL* db, const std::string& sql) {
  if (mysql_real_query(db, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql.substr(0, 80) << ": " << mysql_error(db);
    return {};
  }
  MYSQL_RES* res = mysql_store_result(db);
  // No result set came back, either because the statement yields none or because fetching it
  // failed; both give an empty string.
  if (!res) return {};
  MYSQL_ROW row = mysql_fetch_row(res);
  const unsigned long* lens = mysql_fetch_lengths(res);
  // The length comes from the library, so a value holding NUL bytes stays whole. SQL NULL and a
  // missing row both become "". The copy must be made before the result is freed.
  std::string v = row && row[0] ? std::string(row[0], lens[0]) : std::string();
  mysql_free_result(res);
  return v;
}

// True as soon as the kernel takes the connection into a listener's backlog, so it proves that a
// listening socket exists, not that anything serves it. Each successful call gives the tunnel one
// short connection to deal with.
bool port_accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class SshTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(ssh);
    QUORSQL_REQUIRE_SERVER(mysql);
  }
  static std::string db_host() { return mysql_server().host; }
  static uint16_t db_port() { return static_cast<uint16_t>(mysql_server().port); }
};

TEST_F(SshTunnel, CarriesConcurrentConnectionsWithWholePayloads) {
  const uint16_t port =
      start_ssh_tunnel(password_login(ssh_server().password), db_host(), db_port());
  ASSERT_NE(port, 0);
  constexpr int kClients = 3;
  // Every client must arrive here exactly once, even one whose connection failed. That is why the
  // wait comes before the null check: returning earlier would leave the others blocked for good.
  std::barrier all_connected(kClients);
  // Sized before the threads start, and each thread writes only the slots of its own index, so no
  // lock is needed.
  std::vector<std::string> ids(kClients), big(kClients), upstream(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    clients.emplace_back([&, i] {
      Mysql db = connect_through(port);
      all_connected.arrive_and_wait();  // three sessions open at once
      if (!db) return;
      ids[i] = scalar(db.get(), "SELECT CONNECTION_ID()");
      // Far more than one copy buffer each way, and under the 1 MiB packet
      // a case of the import sets for the server meanwhile.
      big[i] = scalar(db.get(), "SELECT REPEAT('ab', 400000)");
      // The opposite direction: 800000 bytes travel to the server inside the statement, and only
      // their 32-digit hash returns.
      upstream[i] = scalar(db.get(), "SELECT MD5('" + std::string(800000, 'q') + "')");
    });
  }
  for (auto& t : clients) t.join();
  // The reference hash comes from a direct connection, with REPEAT building the text on the
  // server, so no large payload is carried. The temporary connection lives until the end of the
  // full expression, long enough for the query.
  const std::string q_md5 =
      scalar(connect_through(db_port()).get(), "SELECT MD5(REPEAT('q', 800000))");
  // Three different connection ids show that each client had a server session of its own.
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kClients));
  for (int i = 0; i < kClients; ++i) {
    // 'ab' repeated 400000 times is 800000 bytes. Size, alphabet and opening are checked
    // separately, so a failure prints a short value instead of the whole payload.
    EXPECT_EQ(big[i].size(), 800000u);
    EXPECT_EQ(big[i].find_first_not_of("ab"), std::string::npos);
    EXPECT_EQ(big[i].substr(0, 4), "abab");
    EXPECT_EQ(upstream[i], q_md5);
  }
}

// start_ssh_tunnel does not look for a running tunnel, so the same configuration twice gives two
// ports, and both must work. Sharing is the business of ensure_ssh_tunnel.
TEST_F(SshTunnel, KeyLoginTunnelAndTwoStartsMakeTwoListeners) {
  const auto& s = ssh_server();
  const auto cfg = key_login(s.encrypted_key, s.key_passphrase);
  const uint16_t a = start_ssh_tunnel(cfg, db_host(), db_port());
  const uint16_t b = start_ssh_tunnel(cfg, db_host(), db_port());
  EXPECT_NE(a, b);
  for (uint16_t port : {a, b}) {
    Mysql db = connect_through(port);
    ASSERT_TRUE(db);
    EXPECT_EQ(scalar(db.get(), "SELECT 6*7"), "42");
  }
}

// Needs no server, hence a plain TEST; gtest does not allow TEST and TEST_F to mix under one suite
// name, so it has its own.
TEST(SshTunnelKey, NamesAccountJumpHostAndTarget) {
  records::SshConfig ssh;
  ssh.username = "u";
  ssh.host = "jump.example";
  ssh.port = 22;
  EXPECT_EQ(ssh_tunnel_key(ssh, "127.0.0.1", 5432), "u@jump.example:22->127.0.0.1:5432");
}

TEST_F(SshTunnel, RegistrySharesByAccountTargetAndCredentials) {
  const auto& s = ssh_server();
  const auto a = password_login(s.password);
  const uint16_t first = ensure_ssh_tunnel(a, db_host(), db_port());
  auto same = a;  // another profile, same account and credentials
  // The flag is not part of what identifies a tunnel, so a profile differing only in it gets the
  // same port.
  same.enabled = false;
  EXPECT_EQ(ensure_ssh_tunnel(same, db_host(), db_port()), first);
  // The port number alone would not reveal a surplus listener opened and then dropped from use, so
  // the set of listening ports is compared too.
  const auto listening = test::listening_ports();
  EXPECT_EQ(ensure_ssh_tunnel(a, db_host(), db_port()), first);
  EXPECT_EQ(test::listening_ports(), listening);

  // Same account, other credentials: a tunnel of its own.
  const uint16_t by_key = ensure_ssh_tunnel(key_login(s.private_key), db_host(), db_port());
  EXPECT_NE(by_key, first);
  auto other_password = a;
  other_password.password = s.password + "-wrong";
  // With credentials left out of the lookup, this call would return the running tunnel's port and
  // a wrong password would pass unnoticed. Instead it must reach the server and be rejected.
  EXPECT_EQ(error_of([&] { ensure_ssh_tunnel(other_password, db_host(), db_port()); }),
            "SSH: the server rejected authentication (wrong user, key or password)");
  // Another target: another tunnel.
  EXPECT_NE(ensure_ssh_tunnel(a, "localhost", db_port()), first);

  EXPECT_NE(ssh_tunnel_registry_key(a, "h", 1), ssh_tunnel_registry_key(other_password, "h", 1));
  // The readable part names account and target; what follows the '#' varies with the credentials,
  // and the password must not appear in it as plain text.
  EXPECT_TRUE(ssh_tunnel_registry_key(a, "h", 1).starts_with(
      fmt::format("{}@{}:{}->h:1#", s.user, s.host, s.port)));
  EXPECT_EQ(ssh_tunnel_registry_key(a, "h", 1).find(s.password), std::string::npos);
  // The first tunnel must have survived the other starts and the rejected login.
  Mysql db = connect_through(first);
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(db.get(), "SELECT 1"), "1");
}

TEST_F(SshTunnel, DeadListenerIsReplaced) {
  // No other test here asks the registry for a tunnel with the RSA key, so the one broken below is
  // not shared with them.
  const auto a = key_login(ssh_server().rsa_key);
  const uint16_t first = ensure_ssh_tunnel(a, db_host(), db_port());
  ASSERT_TRUE(test::break_listener(first));
  // Polls for at most 100 × 20 ms, about two seconds, and stops as soon as connections are
  // refused.
  for (int i = 0; i < 100 && port_accepts(first); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(port_accepts(first));
  // The accept loop has given up and closed its socket.
  for (int i = 0; i < 100 && test::listening_ports().count(first); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(test::listening_ports().count(first), 0u);

  // The registry still has an entry for this key, but its listener is gone, so a new tunnel must
  // be started rather than the dead port returned.
  const uint16_t renewed = ensure_ssh_tunnel(a, db_host(), db_port());
  EXPECT_NE(renewed, first);
  // A second request returns the new port, which shows that the replacement took over the entry.
  EXPECT_EQ(ensure_ssh_tunnel(a, db_host(), db_port()), renewed);
  Mysql db = connect_through(renewed);
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(db.get(), "SELECT 2"), "2");
}

TEST_F(SshTunnel, FailedStartsLeaveNoListener) {
  const auto& s = ssh_server();
  auto wrong_ppk = key_login(s.private_key);
  const auto ppk = test::app_data_home() / "tunnel-wrong-pass.ppk";
  test::write_all(test::app_data_home() / "tunnel-pass", "right");
  auto r =
      test::sh("puttygen -q " + test::shq(s.private_key) + " -o " + test::shq(ppk) +
               " -O private --new-passphrase " + test::shq(test::app_data_home() / "tunnel-pass"));
  ASSERT_EQ(r.status, 0) << r.out;
  // Swaps in the PPK made above with the passphrase "right", so that "wrong" fails while the key
  // is being converted.
  wrong_ppk.private_key_path = ppk.string();
  wrong_ppk.passphrase = "wrong";

  // Two failures at different depths follow: a password the server turns down, and a key that
  // cannot even be converted. Neither may leave a listening port.
  const auto before = test::listening_ports();
  EXPECT_EQ(error_of([&] { start_ssh_tunnel(password_login("nope"), db_host(), db_port()); }),
            "SSH: the server rejected authentication (wrong user, key or password)");
  EXPECT_EQ(error_of([&] { ensure_ssh_tunnel(wrong_ppk, db_host(), db_port()); }),
            "PPK conversion failed: MAC verification failed — wrong passphrase or corrupted key");
  EXPECT_EQ(test::listening_ports(), before);
}

TEST_F(SshTunnel, UndecryptedSecretsAreNeverSent) {
  const auto& s = ssh_server();
  auto by_key = key_login(s.private_key);
  // The password is checked although a key login would not use it, and both ways of starting a
  // tunnel must refuse it.
  by_key.password = "enc:v1:AAAA";  // still encrypted, even if unused by key login
  const std::string password_msg = connections::undecryptable_secret_message("SSH password");
  EXPECT_EQ(error_of([&] { ensure_ssh_tunnel(by_key, db_host(), db_port()); }), password_msg);
  EXPECT_EQ(error_of([&] { start_ssh_tunnel(by_key, db_host(), db_port()); }), password_msg);
  // Here the encrypted value is the passphrase, and the message must name that field instead of
  // the password.
  auto phrase = key_login(s.encrypted_key, "enc:v1:BBBB");
  EXPECT_EQ(error_of([&] { ensure_ssh_tunnel(phrase, db_host(), db_port()); }),
            connections::undecryptable_secret_message("SSH key passphrase"));
  // "enc:v1" without its colon is an ordinary (wrong) password.
  EXPECT_EQ(error_of([&] { start_ssh_tunnel(password_login("enc:v1"), db_host(), db_port()); }),
            "SSH: the server rejected authentication (wrong user, key or password)");
}

TEST_F(SshTunnel, UnreachableDatabaseClosesOnlyThatConnection) {
  // The start succeeds although nothing should answer on port 1, since the target is contacted
  // only when a client connects.
  const uint16_t port = start_ssh_tunnel(password_login(ssh_server().password), "127.0.0.1", 1);
  // Begins after the start, so the log covers just the connection made below.
  testing::internal::CaptureStderr();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Bounds the wait at 20 seconds. A timeout makes recv return -1 and an orderly close returns 0,
  // so the check below can tell them apart.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed by the tunnel, not timed out
  ::close(fd);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[SSH tunnel] connection error: SSH: cannot open a channel to 127.0.0.1:1 — "),
            std::string::npos)
      << log;
  EXPECT_TRUE(port_accepts(port));  // the tunnel itself lives on
}

TEST_F(SshTunnel, OpenSshTunnelCommandStartsANewTunnelEachCall) {
  const command::CommandTable& table = quorsql::test::commands_of<register_commands>();
  const auto* cmd = table.find("open_ssh_tunnel");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->mode, command::Mode::task);
  const auto& s = ssh_server();
  // Doubled braces are fmt's escape for literal ones. The values go into the JSON unescaped, so
  // host, user and password must not contain quotes or backslashes. "enabled" is false on purpose:
  // an explicit call opens the tunnel regardless.
  const std::string tunnel_args = fmt::format(
      R"({{"ssh": {{"enabled": false, "host": "{}", "port": {}, "username": "{}",
          "auth_method": "password", "password": "{}"}}, "remoteHost": "{}", "remotePort": {}}})",
      s.host, s.port, s.user, s.password, db_host(), db_port());
  auto call = [&] {
    return boost::json::parse(quorsql::test::call_command(table, "open_ssh_tunnel", tunnel_args))
        .as_object();
  };
  // Identical arguments twice must give different ports, so the command does not share tunnels as
  // the registry does.
  const auto first = call(), second = call();
  ASSERT_TRUE(first.contains("local_port"));
  EXPECT_EQ(first.size(), 1u);
  EXPECT_NE(first.at("local_port").as_int64(), second.at("local_port").as_int64());
  Mysql db = connect_through(static_cast<uint16_t>(second.at("local_port").as_int64()));
  ASSERT_TRUE(db);

  // The ssh object is empty too, yet the error must name the missing remotePort.
  EXPECT_EQ(error_of([&] {
              quorsql::test::call_command(table, "open_ssh_tunnel",
                                          R"({"ssh": {}, "remoteHost": "h"})");
            }),
            "invalid args `remotePort` for command `open_ssh_tunnel`: command open_ssh_tunnel "
            "missing required key remotePort");
}

TEST_F(SshTunnel, PoolsReachTheirServerThroughTheHook) {
  // The program's start-up installs the starter; here the test does.
  connections::set_ssh_tunnel_starter(&ensure_ssh_tunnel);
  // The starter is shared by the whole process. The destructor clears it even when an ASSERT
  // leaves the test early, so later tests do not inherit it.
  struct Reset {
    ~Reset() { connections::set_ssh_tunnel_starter(nullptr); }
  } reset;
  const auto& m = mysql_server();
  records::Connection conn;
  conn.id = "ssh-hook-profile";
  conn.host = m.host;
  conn.port = static_cast<uint16_t>(m.port);
  conn.username = m.user;
  conn.password = m.password;
  conn.ssh = key_login(ssh_server().private_key);
  // Building the options is what starts the tunnel: host and port come back as its local end,
  // replacing those of the profile.
  const auto options = connections::mysql_connect_options(conn, m.database);
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_NE(options.port, conn.port);
  Mysql db = connect_through(options.port);
  ASSERT_TRUE(db);
  // Proves that the local port really leads to the profile's server, with the requested database
  // selected.
  EXPECT_EQ(scalar(db.get(), "SELECT DATABASE()"), m.database);
}

}  // namespace
}  // namespace quorsql::tunnels
