// OpenSSH through libssh: the host key is checked against testenv's
// known_hosts, password and key logins work, a command runs and a
// direct-tcpip channel reaches the MariaDB port.
#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.hpp"

namespace {

using quorsql::testenv::ssh_server;

// The connection is closed before the session memory is released; after ssh_free the handle must
// not be used.
struct SessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using Session = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;

// A channel belongs to its session, so it has to go first. Declaring the Channel after the Session
// gives that order, as locals are destroyed in reverse.
struct ChannelFree {
  void operator()(ssh_channel c) const {
    ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelFree>;

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// Connects and checks the host key; no login yet.
Session connect_checked() {
  const auto& s = ssh_server();
  Session session(ssh_new());
  // libssh reads this option through a pointer to long, so the variable's type has to stay long.
  const long timeout = 10;
  ssh_options_set(session.get(), SSH_OPTIONS_HOST, s.host.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_PORT, &s.port);
  ssh_options_set(session.get(), SSH_OPTIONS_USER, s.user.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, s.known_hosts.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout);
  if (ssh_connect(session.get()) != SSH_OK) {
    ADD_FAILURE() << "connect: " << ssh_get_error(session.get());
    return nullptr;
  }
  // Runs after the key exchange but before any login, so no password is sent to a host that
  // known_hosts does not confirm. An unknown host counts as a failure, just like a changed key.
  const auto known = ssh_session_is_known_server(session.get());
  if (known != SSH_KNOWN_HOSTS_OK) {
    ADD_FAILURE() << "host key not confirmed by " << s.known_hosts << " (state " << known << ")";
    return nullptr;
  }
  return session;
}

// Runs a command on a logged-in session; answers its standard output.
std::string run(ssh_session session, const char* command) {
  Channel channel(ssh_channel_new(session));
  // The order is fixed: a session channel has to be open before a command can be requested on it,
  // and the short-circuit stops at the first step that fails.
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK ||
      ssh_channel_request_exec(channel.get(), command) != SSH_OK) {
    ADD_FAILURE() << "exec: " << ssh_get_error(session);
    return {};
  }
  std::string out;
  char buf[4096];
  int n;
  // Reads standard output only (the 0) and waits up to 10000 ms for each read, not for the whole
  // command. Zero or a negative result ends the loop, and the output gathered so far is returned.
  while ((n = ssh_channel_read_timeout(channel.get(), buf, sizeof buf, 0, 10000)) > 0)
    out.append(buf, n);
  ssh_channel_send_eof(channel.get());
  return out;
}

TEST(SmokeSsh, PasswordLoginRunsCommand) {
  QUORSQL_REQUIRE_SERVER(ssh);
  const auto& s = ssh_server();
  Session session = connect_checked();
  ASSERT_TRUE(session);
  ASSERT_EQ(ssh_userauth_password(session.get(), nullptr, s.password.c_str()), SSH_AUTH_SUCCESS)
      << ssh_get_error(session.get());
  // id prints the name of the user the command runs as, followed by a newline.
  EXPECT_EQ(run(session.get(), "id -un"), s.user + "\n");
}

// The session passes the host key check first, so what fails here is the login and not the
// connection.
TEST(SmokeSsh, WrongPasswordIsRefused) {
  QUORSQL_REQUIRE_SERVER(ssh);
  Session session = connect_checked();
  ASSERT_TRUE(session);
  EXPECT_NE(ssh_userauth_password(session.get(), nullptr, "not-the-password"), SSH_AUTH_SUCCESS);
}

// Covers the key formats one by one, each on a fresh session, so a login that succeeded with one
// key cannot hide the failure of the next.
TEST(SmokeSsh, EveryAuthorisedKeyLogsIn) {
  QUORSQL_REQUIRE_SERVER(ssh);
  const auto& s = ssh_server();
  struct Case {
    const char* label;
    std::string path;
    std::string passphrase;
  };
  const std::vector<Case> cases = {
      {"ed25519", s.private_key, ""},
      {"ed25519 with passphrase", s.encrypted_key, s.key_passphrase},
      {"rsa pem", s.rsa_key, ""},
  };
  for (const auto& c : cases) {
    ssh_key raw = nullptr;
    // A null passphrase is passed for the keys that are stored without one.
    ASSERT_EQ(ssh_pki_import_privkey_file(c.path.c_str(),
                                          c.passphrase.empty() ? nullptr : c.passphrase.c_str(),
                                          nullptr, nullptr, &raw),
              SSH_OK)
        << c.label;
    // Takes ownership right after the import, so the key is freed even when a fatal check below
    // leaves the test.
    Key key(raw);
    Session session = connect_checked();
    ASSERT_TRUE(session) << c.label;
    EXPECT_EQ(ssh_userauth_publickey(session.get(), nullptr, key.get()), SSH_AUTH_SUCCESS)
        << c.label << ": " << ssh_get_error(session.get());
  }
  // The passphrase really protects the key.
  ssh_key raw = nullptr;
  EXPECT_NE(ssh_pki_import_privkey_file(s.encrypted_key.c_str(), "wrong", nullptr, nullptr, &raw),
            SSH_OK);
  // raw stays null when the import fails as expected; the guard matters only if it wrongly
  // succeeds.
  Key guard(raw);
}

TEST(SmokeSsh, DirectTcpipReachesMariadb) {
  QUORSQL_REQUIRE_SERVER(ssh);
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = ssh_server();
  const auto& m = quorsql::testenv::mysql_server();
  ssh_key raw = nullptr;
  ASSERT_EQ(ssh_pki_import_privkey_file(s.private_key.c_str(), nullptr, nullptr, nullptr, &raw),
            SSH_OK);
  Key key(raw);
  Session session = connect_checked();
  ASSERT_TRUE(session);
  // Forwarding channels can be opened only once the session is logged in.
  ASSERT_EQ(ssh_userauth_publickey(session.get(), nullptr, key.get()), SSH_AUTH_SUCCESS);

  Channel channel(ssh_channel_new(session.get()));
  ASSERT_TRUE(channel);
  // The SSH server makes the onward connection, so host and port are resolved from its side. The
  // last two arguments only report where the connection is said to come from; nothing listens
  // there.
  ASSERT_EQ(ssh_channel_open_forward(channel.get(), m.host.c_str(), static_cast<int>(m.port),
                                     "127.0.0.1", 50000),
            SSH_OK)
      << ssh_get_error(session.get());
  // The server speaks first: a handshake packet, protocol 10, then its version text.
  std::string greeting;
  char buf[512];
  // One read may bring only part of the packet, so reading goes on until at least 16 bytes are in,
  // enough for the index used below.
  while (greeting.size() < 16) {
    const int n = ssh_channel_read_timeout(channel.get(), buf, sizeof buf, 0, 10000);
    // Fatal, so a timeout or a closed channel ends the test instead of looping forever.
    ASSERT_GT(n, 0) << "no greeting through the tunnel";
    greeting.append(buf, n);
  }
  // The packet header takes four bytes, three for the length and one for the sequence number, so
  // the protocol version is at index 4.
  EXPECT_EQ(static_cast<unsigned char>(greeting[4]), 10u);
  EXPECT_NE(greeting.find("MariaDB"), std::string::npos);
}

}  // namespace
