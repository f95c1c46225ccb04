/*
 * Turns the process environment into the settings structs that tests use to reach their servers,
 * and makes temporary folders for them. Reads in the accessors and in missing_variables() go
 * through env(), which first lets own_servers() decide, once, whether the fault instance's
 * settings replace or clear those already in the environment. Each accessor then fills a
 * function-local static on its first call, so a later change to the environment does not reach a
 * struct already built. missing_variables() reads the environment afresh on each call and, with
 * missing_message(), supplies the check and the text for tests whose server is not configured.
 */
#include "testenv.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quorsql::testenv {
namespace {

// Declared ahead of its definition because env() calls it, while its own work needs variables()
// and load_env_file() further down.
bool own_servers();

// An unset variable and one set to nothing both come back as an empty string, so callers cannot
// tell them apart.
std::string env(const char* name) {
  // Before anything is read: the test may be one that runs elsewhere.
  (void)own_servers();
  // Must follow own_servers(), which may set or unset this very variable. The value is copied out
  // because a later setenv or unsetenv can invalidate the pointer getenv returned.
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Returns 0 only for a missing or empty variable, so 0 can stand for "not configured"; a bad value
// throws instead.
unsigned env_port(const char* name) {
  const std::string text = env(name);
  if (text.empty()) return 0;
  // A malformed port would otherwise become some other port silently.
  std::size_t used = 0;
  // stoul itself throws when the text does not start with a number. It stops at the first
  // non-digit and reports how far it got: "3306x" gives 3306 with used = 4, and 4 differs from the
  // length 5, so the check below refuses it. "-1" wraps to a huge value and fails the range test.
  const unsigned long port = std::stoul(text, &used);
  if (used != text.size() || port == 0 || port > 65535) {
    throw std::runtime_error(std::string(name) + " is not a port: " + text);
  }
  return static_cast<unsigned>(port);
}

// Every variable testenv writes for a kind; all are needed, since a test
// cannot tell a half-written env file from a server that lacks a feature.
std::vector<const char*> variables(ServerKind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a ServerKind is added. A variable that an accessor starts to read belongs in this list
  // too, or its absence goes unreported.
  switch (kind) {
    case ServerKind::mysql:
      return {"QUORSQL_TEST_MYSQL_HOST",
              "QUORSQL_TEST_MYSQL_PORT",
              "QUORSQL_TEST_MYSQL_USER",
              "QUORSQL_TEST_MYSQL_PASSWORD",
              "QUORSQL_TEST_MYSQL_DATABASE",
              "QUORSQL_TEST_MYSQL_RESTRICTED_USER",
              "QUORSQL_TEST_MYSQL_RESTRICTED_PASSWORD",
              "QUORSQL_TEST_MYSQL_CERT_USER",
              "QUORSQL_TEST_MYSQL_SOCKET",
              "QUORSQL_TEST_CA_CERT",
              "QUORSQL_TEST_OTHER_CA_CERT",
              "QUORSQL_TEST_CLIENT_CERT",
              "QUORSQL_TEST_CLIENT_KEY",
              "QUORSQL_TEST_MYSQL_FOLDING_PORT"};
    case ServerKind::postgres:
      return {"QUORSQL_TEST_PG_HOST",
              "QUORSQL_TEST_PG_PORT",
              "QUORSQL_TEST_PG_USER",
              "QUORSQL_TEST_PG_PASSWORD",
              "QUORSQL_TEST_PG_DATABASE",
              "QUORSQL_TEST_PG_RESTRICTED_USER",
              "QUORSQL_TEST_PG_RESTRICTED_PASSWORD",
              "QUORSQL_TEST_PG_CERT_USER",
              "QUORSQL_TEST_CA_CERT",
              "QUORSQL_TEST_OTHER_CA_CERT",
              "QUORSQL_TEST_CLIENT_CERT",
              "QUORSQL_TEST_CLIENT_KEY"};
    case ServerKind::ssh:
      return {"QUORSQL_TEST_SSH_HOST",          "QUORSQL_TEST_SSH_PORT",
              "QUORSQL_TEST_SSH_USER",          "QUORSQL_TEST_SSH_PASSWORD",
              "QUORSQL_TEST_SSH_KEY",           "QUORSQL_TEST_SSH_PUBLIC_KEY",
              "QUORSQL_TEST_SSH_ENCRYPTED_KEY", "QUORSQL_TEST_SSH_KEY_PASSPHRASE",
              "QUORSQL_TEST_SSH_RSA_KEY",       "QUORSQL_TEST_SSH_HOST_KEY",
              "QUORSQL_TEST_SSH_KNOWN_HOSTS"};
    case ServerKind::php:
      return {"QUORSQL_TEST_PHP_URL", "QUORSQL_TEST_PHP_DIR"};
    // The MariaDB variables are listed as well because the tunnel sits in front of that server,
    // and tests build profiles from both.
    case ServerKind::tunnel:
      return {"QUORSQL_TEST_TUNNEL_URL",      "QUORSQL_TEST_TUNNEL_SMALL_URL",
              "QUORSQL_TEST_TUNNEL_BARE_URL", "QUORSQL_TEST_TUNNEL_KEY",
              "QUORSQL_TEST_MYSQL_HOST",      "QUORSQL_TEST_MYSQL_PORT",
              "QUORSQL_TEST_MYSQL_USER",      "QUORSQL_TEST_MYSQL_PASSWORD",
              "QUORSQL_TEST_MYSQL_DATABASE"};
    case ServerKind::galera:
      return {"QUORSQL_TEST_GALERA_HOST",    "QUORSQL_TEST_GALERA_PORT1",
              "QUORSQL_TEST_GALERA_PORT2",   "QUORSQL_TEST_GALERA_PORT3",
              "QUORSQL_TEST_GALERA_USER",    "QUORSQL_TEST_GALERA_PASSWORD",
              "QUORSQL_TEST_GALERA_DATABASE"};
  }
  return {};
}

const char* kind_name(ServerKind kind) {
  switch (kind) {
    case ServerKind::mysql:
      return "MariaDB";
    case ServerKind::postgres:
      return "PostgreSQL";
    case ServerKind::ssh:
      return "SSH";
    case ServerKind::php:
      return "PHP";
    case ServerKind::tunnel:
      return "HTTP tunnel";
    case ServerKind::galera:
      return "Galera cluster";
  }
  return "?";
}

// Characters safe in a folder name on every file system we meet.
std::string folder_part(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += plain ? c : '_';
  }
  // Bounds the length, since a file system limits a single name and TempDir still adds a prefix
  // and a random suffix. Long test names may come out equal here; the suffix keeps their folders
  // apart.
  return out.substr(0, 80);
}

// The value of a shell word written by scripts/testenv: '...' pieces with
// '\'' for a quote.
std::string shell_word(const std::string& w) {
  // Traced on 'a'\''b': the first quote opens, a is copied, the second closes, the backslash
  // copies the next quote as text, the following quote opens again, b is copied and the last
  // closes, giving a'b.
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char c = w[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == '\\' && !quoted && i + 1 < w.size()) {
      // Only outside quotes does a backslash escape the next character; inside them it is copied
      // as it stands, as in a shell. One at the very end of the word is kept too.
      out += w[++i];
    } else {
      out += c;
    }
  }
  return out;
}

// Reads with std::getenv rather than env(): env() calls own_servers(), which would re-enter the
// initialization of its static while this function is still running.
bool load_own_servers() {
  const char* which = std::getenv("QUORSQL_TEST_SERVERS");
  if (!which || std::string(which) != "fault") return false;
  const char* dir = std::getenv("QUORSQL_TEST_FAULT_DIR");
  if (!dir || !*dir) {
    // Never the shared server's settings for such a test: it finds none.
    for (ServerKind kind : {ServerKind::mysql, ServerKind::postgres, ServerKind::tunnel})
      for (const char* name : variables(kind)) ::unsetenv(name);
    return false;
  }
  // The file's values overwrite those inherited from the shared env file. An unreadable file gives
  // false, just as when no fault instance was asked for.
  return load_env_file(std::string(dir) + "/env");
}

// Whether the settings are the fault instance's, loaded on the first call.
bool own_servers() {
  // The static's initialization runs once even when several threads arrive together; the others
  // wait until the environment has been changed.
  static const bool loaded = load_own_servers();
  return loaded;
}

}  // namespace

// A file that cannot be opened yields no lines and so returns false, without an exception.
bool load_env_file(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) != 0) continue;
    // Splits at the first '=', so a value may hold more of them. The 7 below is the length of
    // "export ": for export A='x=y' the name is A and the value x=y.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(7, eq - 7);
    ::setenv(name.c_str(), shell_word(line.substr(eq + 1)).c_str(), 1);
    any = true;
  }
  return any;
}

bool on_a_server_of_its_own() { return own_servers(); }

std::string server_of_its_own_message() {
  return "this test stops every session of its server, so it runs only on one of its own: "
         "ctest sets QUORSQL_TEST_SERVERS=fault for it (quorsql_add_test's ALONE_ON_SERVER) and "
         "scripts/test sets QUORSQL_TEST_FAULT_DIR";
}

const MysqlServer& mysql_server() {
  // If env_port() throws, the static stays uninitialized and the next call tries again. Once
  // built, the returned reference stays valid until static objects are destroyed at exit.
  static const MysqlServer server = [] {
    MysqlServer s;
    s.host = env("QUORSQL_TEST_MYSQL_HOST");
    s.port = env_port("QUORSQL_TEST_MYSQL_PORT");
    s.user = env("QUORSQL_TEST_MYSQL_USER");
    s.password = env("QUORSQL_TEST_MYSQL_PASSWORD");
    s.database = env("QUORSQL_TEST_MYSQL_DATABASE");
    s.restricted_user = env("QUORSQL_TEST_MYSQL_RESTRICTED_USER");
    s.restricted_password = env("QUORSQL_TEST_MYSQL_RESTRICTED_PASSWORD");
    s.cert_user = env("QUORSQL_TEST_MYSQL_CERT_USER");
    s.socket = env("QUORSQL_TEST_MYSQL_SOCKET");
    s.folding_port = env_port("QUORSQL_TEST_MYSQL_FOLDING_PORT");
    s.ca_cert = env("QUORSQL_TEST_CA_CERT");
    s.other_ca_cert = env("QUORSQL_TEST_OTHER_CA_CERT");
    s.client_cert = env("QUORSQL_TEST_CLIENT_CERT");
    s.client_key = env("QUORSQL_TEST_CLIENT_KEY");
    return s;
  }();
  return server;
}

const PostgresServer& postgres_server() {
  static const PostgresServer server = [] {
    PostgresServer s;
    s.host = env("QUORSQL_TEST_PG_HOST");
    s.port = env_port("QUORSQL_TEST_PG_PORT");
    s.user = env("QUORSQL_TEST_PG_USER");
    s.password = env("QUORSQL_TEST_PG_PASSWORD");
    s.database = env("QUORSQL_TEST_PG_DATABASE");
    s.restricted_user = env("QUORSQL_TEST_PG_RESTRICTED_USER");
    s.restricted_password = env("QUORSQL_TEST_PG_RESTRICTED_PASSWORD");
    s.cert_user = env("QUORSQL_TEST_PG_CERT_USER");
    s.ca_cert = env("QUORSQL_TEST_CA_CERT");
    s.other_ca_cert = env("QUORSQL_TEST_OTHER_CA_CERT");
    s.client_cert = env("QUORSQL_TEST_CLIENT_CERT");
    s.client_key = env("QUORSQL_TEST_CLIENT_KEY");
    return s;
  }();
  return server;
}

const SshServer& ssh_server() {
  static const SshServer server = [] {
    SshServer s;
    s.host = env("QUORSQL_TEST_SSH_HOST");
    s.port = env_port("QUORSQL_TEST_SSH_PORT");
    s.user = env("QUORSQL_TEST_SSH_USER");
    s.password = env("QUORSQL_TEST_SSH_PASSWORD");
    s.private_key = env("QUORSQL_TEST_SSH_KEY");
    s.public_key = env("QUORSQL_TEST_SSH_PUBLIC_KEY");
    s.encrypted_key = env("QUORSQL_TEST_SSH_ENCRYPTED_KEY");
    s.key_passphrase = env("QUORSQL_TEST_SSH_KEY_PASSPHRASE");
    s.rsa_key = env("QUORSQL_TEST_SSH_RSA_KEY");
    s.host_key = env("QUORSQL_TEST_SSH_HOST_KEY");
    s.known_hosts = env("QUORSQL_TEST_SSH_KNOWN_HOSTS");
    return s;
  }();
  return server;
}

const PhpServer& php_server() {
  static const PhpServer server = [] {
    PhpServer s;
    s.url = env("QUORSQL_TEST_PHP_URL");
    while (!s.url.empty() && s.url.back() == '/') s.url.pop_back();
    s.dir = env("QUORSQL_TEST_PHP_DIR");
    return s;
  }();
  return server;
}

const TunnelEndpoint& tunnel_endpoint() {
  static const TunnelEndpoint endpoint = [] {
    TunnelEndpoint t;
    t.url = env("QUORSQL_TEST_TUNNEL_URL");
    t.small_url = env("QUORSQL_TEST_TUNNEL_SMALL_URL");
    t.bare_url = env("QUORSQL_TEST_TUNNEL_BARE_URL");
    t.key = env("QUORSQL_TEST_TUNNEL_KEY");
    return t;
  }();
  return endpoint;
}

const GaleraCluster& galera_cluster() {
  static const GaleraCluster cluster = [] {
    GaleraCluster c;
    c.host = env("QUORSQL_TEST_GALERA_HOST");
    for (const char* name :
         {"QUORSQL_TEST_GALERA_PORT1", "QUORSQL_TEST_GALERA_PORT2", "QUORSQL_TEST_GALERA_PORT3"}) {
      // A missing port is skipped, which would move later nodes to lower indexes. Index 0 is
      // surely node 1 only once missing_variables(galera) has come back empty.
      if (const unsigned port = env_port(name)) c.ports.push_back(port);
    }
    c.user = env("QUORSQL_TEST_GALERA_USER");
    c.password = env("QUORSQL_TEST_GALERA_PASSWORD");
    c.database = env("QUORSQL_TEST_GALERA_DATABASE");
    return c;
  }();
  return cluster;
}

std::vector<std::string> missing_variables(ServerKind kind) {
  std::vector<std::string> missing;
  for (const char* name : variables(kind)) {
    // Checks presence only; a malformed port passes here and throws later, in the accessor.
    if (env(name).empty()) missing.emplace_back(name);
  }
  return missing;
}

// Only the exact text "true" counts; "1" or "TRUE" leaves tests skipping.
bool in_ci() { return env("CI") == "true"; }

std::string missing_message(ServerKind kind, const std::vector<std::string>& missing) {
  std::string text = std::string(kind_name(kind)) + " test server not configured (missing";
  for (const auto& name : missing) text += " " + name;
  text += kind == ServerKind::galera
              ? "); run scripts/testenv galera start DIR and source DIR/galera.env"
              : "); run scripts/testenv start DIR and source DIR/env";
  return text;
}

TempDir::TempDir() {
  std::string name = "quorsql-test-";
  // There is no current test while, say, a suite-wide SetUpTestSuite() runs; the folder then has
  // just the prefix and the random part.
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += folder_part(std::string(info->test_suite_name()) + "." + info->name()) + "-";
  }
  name += "XXXXXX";
  // Has to be a writable string of its own, since mkdtemp replaces the six X characters in place;
  // afterwards it holds the real path, which is what path_ takes.
  std::string templ = (std::filesystem::temp_directory_path() / name).string();
  // mkdtemp makes the folder 0700 and never reuses an existing one.
  if (::mkdtemp(templ.data()) == nullptr) {
    // A throw here leaves the object unconstructed, so the destructor does not run, and there is
    // no folder to remove.
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
  }
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;  // a destructor must not throw; a leftover folder is harmless
  // Symbolic links inside the folder are removed themselves; their targets are left alone.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorsql::testenv
