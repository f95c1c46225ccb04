// Access to the real test servers that scripts/testenv starts (MariaDB,
// PostgreSQL, OpenSSH, PHP's web server). The script writes QUORSQL_TEST_*
// variables into <dir>/env; scripts/test sources that file before ctest, so
// every test process sees them in its environment.
//
// The accessors read the environment once, on first call, and are safe to
// call from any thread afterwards. A field whose variable is missing is
// empty (port 0): start a test with QUORSQL_REQUIRE_SERVER(kind) so that a
// missing server fails under CI=true and skips elsewhere instead of running
// against empty settings.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorsql::testenv {

// MariaDB 10.11 over TCP with TLS available. `user` is an all-privileges
// account; `restricted_user` holds only SELECT, INSERT, UPDATE, DELETE,
// CREATE, DROP, INDEX, ALTER, CREATE VIEW, SHOW VIEW on `database` (no SUPER,
// PROCESS or global rights); its password holds a space, a single quote and
// a backslash so that quoting of connection settings is exercised.
// `client_cert`/`client_key` are signed by `ca_cert`; `cert_user` is an
// account without a password that must present that certificate
// (REQUIRE X509). `socket` is the server's Unix socket. In both server
// structs `other_ca_cert` is a CA that did not sign the server certificate,
// for tests that verification must refuse.
struct MysqlServer {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string restricted_user;
  std::string restricted_password;
  std::string cert_user;
  std::string socket;
  // A second server of the same accounts that folds table names to lower
  // case (lower_case_table_names=1).
  unsigned folding_port = 0;
  std::string ca_cert;
  std::string other_ca_cert;
  std::string client_cert;
  std::string client_key;
};

// PostgreSQL 15 over TCP, scram-sha-256 logins, TLS on (the certificate is
// valid for 127.0.0.1 and localhost, so sslmode=verify-full works with
// `ca_cert`). `user` is a superuser that owns `database`; `restricted_user`
// may connect to `database` and read and write tables in its public schema
// only (no CREATEDB, CREATEROLE or superuser); its password holds a space, a
// single quote and a backslash. `cert_user` logs in over TLS with
// `client_cert`/`client_key` (the same files as for MariaDB; their CN is that
// user name) and no password.
struct PostgresServer {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string restricted_user;
  std::string restricted_password;
  std::string cert_user;
  std::string ca_cert;
  std::string other_ca_cert;
  std::string client_cert;
  std::string client_key;
};

// OpenSSH server on loopback with password and public-key logins and TCP
// forwarding allowed (so tests can forward to the MariaDB and PostgreSQL
// ports). Keys authorised for `user`: `private_key` (ed25519, OpenSSH
// format, no passphrase), `encrypted_key` (ed25519 protected by
// `key_passphrase`) and `rsa_key` (RSA in PEM form, no passphrase).
// `host_key` is the server's ed25519 public host key (".pub" file) and
// `known_hosts` a known_hosts file that lists it for "[host]:port".
struct SshServer {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
  std::string private_key;
  std::string public_key;
  std::string encrypted_key;
  std::string key_passphrase;
  std::string rsa_key;
  std::string host_key;
  std::string known_hosts;
};

// PHP's built-in web server (mysqli available) serving `dir`, which tests
// may write scripts into; `url` is its base address without a trailing
// slash, e.g. "http://127.0.0.1:18080".
struct PhpServer {
  std::string url;
  std::string dir;
};

// The HTTP tunnel endpoint that scripts/testenv generates with the
// program's own generator, in front of the MariaDB above: `url` under PHP
// with mysqli, `small_url` the same script generated with memory_limit 32M,
// `bare_url` the same script under `php -n` (no mysqli); `key` the tunnel
// key of all three.
struct TunnelEndpoint {
  std::string url;
  std::string small_url;
  std::string bare_url;
  std::string key;
};

// A Galera cluster of three MariaDB 10.11 nodes on `host` (scripts/testenv
// galera start, which writes its variables to DIR/galera.env), one port per
// node in `ports` (node 1 first); no TLS. `user` has every privilege on
// every node and `database` exists on all of them.
struct GaleraCluster {
  std::string host;
  std::vector<unsigned> ports;
  std::string user;
  std::string password;
  std::string database;
};

const MysqlServer& mysql_server();
const PostgresServer& postgres_server();
const SshServer& ssh_server();
const PhpServer& php_server();
const TunnelEndpoint& tunnel_endpoint();
const GaleraCluster& galera_cluster();

// Server kinds for QUORSQL_REQUIRE_SERVER.
enum class ServerKind { mysql, postgres, ssh, php, tunnel, galera };

// Names of the variables a kind needs that are missing or empty; empty when
// the server's settings are all present.
std::vector<std::string> missing_variables(ServerKind kind);

// True when CI=true: a test that cannot find its server must fail, not skip.
bool in_ci();

// Puts the QUORSQL_TEST_* settings of an env file scripts/testenv wrote
// into this process's environment; false when the file holds none.
bool load_env_file(const std::string& path);

// A test that stops every session of its server (a global read lock) must
// not run beside the others on the shared one: ctest gives it
// QUORSQL_TEST_SERVERS=fault (quorsql_add_test's ALONE_ON_SERVER) and the
// lock of the fault suite's MariaDB, and the accessors then read the
// settings of that instance ($QUORSQL_TEST_FAULT_DIR). True when they do.
bool on_a_server_of_its_own();
std::string server_of_its_own_message();

// Text for the failure or skip message of QUORSQL_REQUIRE_SERVER.
std::string missing_message(ServerKind kind, const std::vector<std::string>& missing);

// A fresh folder for one test, 0700, under the system temporary directory,
// named after the running test. Removed with everything in it when the
// object goes away. Not copyable.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, for brevity in tests.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorsql::testenv

// Use at the top of a TEST body or a fixture's SetUp(): fails the test under
// CI=true and skips it otherwise when the server's variables are missing.
// kind is one of mysql, postgres, ssh, php, tunnel, galera.
#define QUORSQL_REQUIRE_SERVER(kind)                                                              \
  do {                                                                                            \
    const auto quorsql_missing_ =                                                                 \
        ::quorsql::testenv::missing_variables(::quorsql::testenv::ServerKind::kind);              \
    if (!quorsql_missing_.empty()) {                                                              \
      if (::quorsql::testenv::in_ci()) {                                                          \
        FAIL() << ::quorsql::testenv::missing_message(::quorsql::testenv::ServerKind::kind,       \
                                                      quorsql_missing_);                          \
      } else {                                                                                    \
        GTEST_SKIP() << ::quorsql::testenv::missing_message(::quorsql::testenv::ServerKind::kind, \
                                                            quorsql_missing_);                    \
      }                                                                                           \
    }                                                                                             \
  } while (false)

// At the top of a test that stops every session of its server: fails under
// CI=true and skips elsewhere unless it runs on a server of its own.
#define QUORSQL_REQUIRE_SERVER_OF_ITS_OWN()                                                       \
  do {                                                                                            \
    if (!::quorsql::testenv::on_a_server_of_its_own()) {                                          \
      if (::quorsql::testenv::in_ci()) FAIL() << ::quorsql::testenv::server_of_its_own_message(); \
      GTEST_SKIP() << ::quorsql::testenv::server_of_its_own_message();                            \
    }                                                                                             \
  } while (false)
