// SSH logins against testenv's OpenSSH server: host keys against our own
// known_hosts, passwords, every key format we read, and the failures a
// user can meet.
#include "tunnels/ssh/ssh_session.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tunnel_support.hpp"
#include "tunnels/ssh/ssh_tunnel.hpp"

namespace quorsql::tunnels {
namespace {

// Before main: no test thread may be reading the environment yet.
const std::filesystem::path& kAppData = test::app_data_home();

using test::error_of;
using test::key_login;
using test::password_login;
using test::sh;
using test::shq;
using testenv::ssh_server;

constexpr const char* kRejected =
    "SSH: the server rejected authentication (wrong user, key or password)";

// Opens a session and drops it at once, so a test sees only whether the login throws.
void login(const records::SshConfig& c) { open_ssh_session(c).reset(); }

// Builds the known_hosts entry expected for the server from the first two fields of its public
// host key file, leaving out the trailing comment. A file with "ssh-ed25519 AAAA root@box" for
// host h on port 2222 gives "[h]:2222 ssh-ed25519 AAAA".
std::string host_key_line() {
  const auto& s = ssh_server();
  std::istringstream in(test::read_all(s.host_key));
  std::string type, b64;
  in >> type >> b64;
  return fmt::format("[{}]:{} {} {}", s.host, s.port, type, b64);
}

class SshLogin : public ::testing::Test {
 protected:
  void SetUp() override { QUORSQL_REQUIRE_SERVER(ssh); }
};

TEST_F(SshLogin, UnknownHostIsRecordedOnceThenTrusted) {
  // The file outlives each test, so an entry left by an earlier login would make this host known
  // already.
  std::filesystem::remove(known_hosts_path());
  const auto& s = ssh_server();
  testing::internal::CaptureStderr();
  login(password_login(s.password));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(fmt::format("[ssh] recorded the host key of {}:{} (SHA256:", s.host, s.port)),
            std::string::npos)
      << log;
  // The whole file is kept, not just the new line, so the comparison after the second login also
  // catches a duplicate or rewritten entry.
  const std::string recorded = test::read_all(known_hosts_path());
  EXPECT_NE(recorded.find(host_key_line()), std::string::npos) << recorded;
  // The mask leaves only the nine rwx bits, so the file must be exactly 0600: readable and
  // writable by its owner and by nobody else.
  EXPECT_EQ(std::filesystem::status(known_hosts_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The second login must print nothing whatsoever, and must leave the file byte for byte as it
  // was.
  testing::internal::CaptureStderr();
  login(password_login(s.password));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(test::read_all(known_hosts_path()), recorded);
}

TEST_F(SshLogin, ChangedHostKeyIsRefusedAndNoListenerOpens) {
  const auto& s = ssh_server();
  // Another ed25519 key under the server's name: what an impostor shows.
  std::istringstream in(test::read_all(s.public_key));
  // The key comes from the pair used for logging in, so it is well formed and of a plausible type,
  // yet differs from the server's host key.
  std::string type, b64;
  in >> type >> b64;
  test::write_all(known_hosts_path(), fmt::format("[{}]:{} {} {}\n", s.host, s.port, type, b64));
  // Taken before the attempts, so that equality afterwards shows that the refused tunnel left no
  // listening socket behind.
  const auto before = test::listening_ports();
  const std::string expected =
      fmt::format("SSH: the host key of {}:{} does not match the known one", s.host, s.port);
  EXPECT_TRUE(error_of([&] { login(password_login(s.password)); }).starts_with(expected));
  // Port 1 as the target plays no part here: the host key is checked during the login, before any
  // connection to a database.
  EXPECT_TRUE(error_of([&] {
                start_ssh_tunnel(password_login(s.password), "127.0.0.1", 1);
              }).starts_with(expected));
  EXPECT_EQ(test::listening_ports(), before);
  // Left in place, the wrong entry would make later logins in this process fail. The checks above
  // are EXPECTs, so a mismatch there still lets control get here.
  std::filesystem::remove(known_hosts_path());
}

TEST_F(SshLogin, PasswordLogins) {
  const auto& s = ssh_server();
  EXPECT_NO_THROW(login(password_login(s.password)));
  EXPECT_EQ(error_of([&] { login(password_login(s.password + "x")); }), kRejected);
  auto other_user = password_login(s.password);
  // An unknown user must produce the same text as a wrong password, so the message does not tell
  // the two apart.
  other_user.username = "nobody-here";
  EXPECT_EQ(error_of([&] { login(other_user); }), kRejected);
  // Only "key" exactly selects a key: these log in with the password.
  for (const char* method : {"", "Key", "KEY", "password"}) {
    auto c = password_login(s.password);
    c.auth_method = method;
    // Taking the method for a key login would fail on reading this path, so a login that succeeds
    // shows the path was ignored.
    c.private_key_path = "/nonexistent";
    EXPECT_NO_THROW(login(c)) << "auth_method '" << method << "'";
  }
}

class SshKeys : public SshLogin {
 protected:
  // Static because gtest builds a new fixture object for each test, while the keys are made once
  // for the suite. It stays empty when SetUpTestSuite returns early.
  static inline std::filesystem::path dir;
  static void SetUpTestSuite() {
    // This runs before the first SetUp, so the server requirement checked there has not been
    // applied yet and the missing key must be handled here.
    if (ssh_server().rsa_key.empty()) return;
    const auto& s = ssh_server();
    dir = kAppData / "key-fixtures";
    std::filesystem::create_directories(dir / "with blank");
    test::write_all(dir / "pass", "k3y pass");
    test::write_all(dir / "empty", "");
    // ASSERT_EQ returns from the lambda only: a failing command is reported with its output, and
    // the commands after it still run.
    auto run = [](const std::string& cmd) {
      auto r = sh(cmd);
      ASSERT_EQ(r.status, 0) << cmd << "\n" << r.out;
    };
    run("openssl pkcs8 -topk8 -nocrypt -in " + shq(s.rsa_key) + " -out " + shq(dir / "rsa.p8"));
    run("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout file:" + (dir / "pass").string() + " -in " +
        shq(s.rsa_key) + " -out " + shq(dir / "rsa-enc.p8"));
    // ssh-keygen -p rewrites a key in place, so it works on a copy and leaves testenv's own key
    // unencrypted. Without options copy_file throws if the target exists, so the folder must not
    // hold keys from an earlier run.
    std::filesystem::copy_file(s.rsa_key, dir / "rsa-enc.pem");
    run("ssh-keygen -q -p -m PEM -N 'k3y pass' -f " + shq(dir / "rsa-enc.pem"));
    std::filesystem::copy_file(s.private_key, dir / "with blank" / "id key");
    // This key is never handed to the server, which makes it a valid key that gets no login.
    run("ssh-keygen -q -t ed25519 -N '' -f " + shq(dir / "stranger"));
    // Converts a key to PPK, taking passphrases from files. An empty pass_file yields an
    // unencrypted key; old_pass is the file needed to open a source that is itself encrypted.
    auto ppk = [&](const std::string& from, const std::string& name, const std::string& params,
                   const char* pass_file, const std::string& old_pass = "") {
      run("puttygen -q " + shq(from) +
          (old_pass.empty() ? "" : " --old-passphrase " + shq(old_pass)) + " -o " +
          shq(dir / name) + " -O private --new-passphrase " + shq(dir / pass_file) +
          " --ppk-param " + params);
    };
    ppk(s.private_key, "ed25519-v2.ppk", "version=2", "pass");
    ppk(s.private_key, "ed25519-v3.ppk", "version=3,kdf=argon2id,passes=2,memory=8192", "pass");
    ppk(s.rsa_key, "rsa-v3.ppk", "version=3", "empty");
    // The source key has its own passphrase, so this conversion needs two files: this one to open
    // it and "pass" to protect the result.
    test::write_all(dir / "pass-ssh", s.key_passphrase);
    ppk(s.encrypted_key, "ed25519-enc-v3.ppk", "version=3,kdf=argon2i,passes=1,memory=8192", "pass",
        (dir / "pass-ssh").string());
    // Copies a finished PPK, so it must follow the conversion that makes rsa-v3.ppk.
    test::write_all(dir / "bom.ppk", "\xEF\xBB\xBF" + test::read_all(dir / "rsa-v3.ppk"));
  }
};

TEST_F(SshKeys, EveryKeyFormatLogsIn) {
  const auto& s = ssh_server();
  const std::optional<std::string> pass = std::string("k3y pass");
  // The quoted path wraps the file name in blanks, double quotes and single quotes, all of which
  // must be stripped, while the blank inside "id key" must survive.
  const struct {
    std::string what, path;
    std::optional<std::string> passphrase;
  } cases[] = {
      {"OpenSSH ed25519", s.private_key, std::nullopt},
      {"OpenSSH ed25519, encrypted", s.encrypted_key, s.key_passphrase},
      {"PEM RSA", s.rsa_key, std::nullopt},
      {"PEM RSA, encrypted", (dir / "rsa-enc.pem").string(), pass},
      {"PKCS#8 RSA", (dir / "rsa.p8").string(), std::nullopt},
      {"PKCS#8 RSA, encrypted", (dir / "rsa-enc.p8").string(), pass},
      {"PPK v2 ed25519, encrypted", (dir / "ed25519-v2.ppk").string(), pass},
      {"PPK v3 ed25519, Argon2id", (dir / "ed25519-v3.ppk").string(), pass},
      {"PPK v3 ed25519, Argon2i", (dir / "ed25519-enc-v3.ppk").string(), pass},
      {"PPK v3 RSA, unencrypted", (dir / "rsa-v3.ppk").string(), std::nullopt},
      {"path in quotes and blanks", "  \"'" + s.private_key + "'\" ", std::nullopt},
      {"path with a blank inside", (dir / "with blank" / "id key").string(), std::nullopt},
  };
  // EXPECT keeps the loop going after a failure, and c.what tells which format it was.
  for (const auto& c : cases) {
    EXPECT_NO_THROW(login(key_login(c.path, c.passphrase))) << c.what;
  }
}

TEST_F(SshKeys, KeyFailuresNameTheirCause) {
  const auto& s = ssh_server();
  const std::string encrypted =
      "SSH: invalid private key — the key is encrypted and the passphrase is missing or wrong";
  // The rows fail at successive stages: reading the file, converting a PPK, parsing the key, and
  // the server's answer. With a byte-order mark in front, the file is not taken for a PPK and
  // fails in the parser instead. The stranger key parses well, so only the server can turn it
  // down.
  const struct {
    std::string what, path;
    std::optional<std::string> passphrase;
    std::string expected;
  } cases[] = {
      {"no key path", "", std::nullopt,
       "Cannot read the private key '': No such file or directory"},
      {"a folder", dir.string(), std::nullopt,
       "Cannot read the private key '" + dir.string() + "': Is a directory"},
      {"OpenSSH key without its passphrase", s.encrypted_key, std::nullopt, encrypted},
      {"OpenSSH key, wrong passphrase", s.encrypted_key, "wrong", encrypted},
      {"PKCS#8 key, wrong passphrase", (dir / "rsa-enc.p8").string(), "wrong", encrypted},
      {"PPK, wrong passphrase", (dir / "ed25519-v3.ppk").string(), "wrong",
       "PPK conversion failed: MAC verification failed — wrong passphrase or corrupted key"},
      {"PPK without passphrase", (dir / "ed25519-v2.ppk").string(), std::nullopt,
       "PPK conversion failed: This PPK key is passphrase-protected. Enter it in the 'Passphrase' "
       "field."},
      {"byte-order mark before PuTTY header", (dir / "bom.ppk").string(), std::nullopt,
       "SSH: invalid private key — not a readable OpenSSH, PEM or PKCS#8 private key"},
      {"key the server does not know", (dir / "stranger").string(), std::nullopt, kRejected},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { login(key_login(c.path, c.passphrase)); }), c.expected) << c.what;
  }
}

TEST_F(SshLogin, UnreachableHostFailsWithinTheLoginLimit) {
  // A port nobody listens on: refused at once.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port, which getsockname then
  // reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);
  auto c = password_login("x");
  c.port = port;
  // Bound but not listening, the socket reserves the port while connections to it are refused.
  // Only the start is compared, as the system's reason follows the dash.
  EXPECT_TRUE(error_of([&] {
                login(c);
              }).starts_with(fmt::format("SSH: cannot connect to 127.0.0.1:{} — ", port)));

  // Listening but never speaking: the login limit ends the wait.
  ASSERT_EQ(::listen(probe, 4), 0);
  // The probe is listening by now, so its own port belongs to this snapshot as well.
  const auto before = test::listening_ports();
  const auto t0 = std::chrono::steady_clock::now();
  // The kernel completes the TCP connection from the backlog without an accept, so the client
  // connects and then waits for an SSH greeting that never comes.
  const std::string err = error_of([&] { start_ssh_tunnel(c, "127.0.0.1", 3306); });
  const auto took = std::chrono::steady_clock::now() - t0;
  // Compared while the probe is still open; closing it first would remove its port and make the
  // sets differ.
  EXPECT_EQ(test::listening_ports(), before);
  ::close(probe);
  EXPECT_TRUE(err.starts_with(fmt::format("SSH: cannot connect to 127.0.0.1:{} — ", port))) << err;
  // Five seconds of slack over the limit, for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(kSshLoginTimeoutSeconds + 5));
}

}  // namespace
}  // namespace quorsql::tunnels
