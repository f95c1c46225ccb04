#include "tunnels/ssh/ssh_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "tunnels/ppk/ppk.hpp"

namespace quorsql::tunnels {
namespace {

constexpr std::string_view kRejected =
    "SSH: the server rejected authentication (wrong user, key or password)";

// The library's own cipher list, AES-GCM first: with AES instructions it
// moves a large result at a fraction of ChaCha20-Poly1305's cost.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr";

std::mutex& known_hosts_mutex() {
  static std::mutex m;
  return m;
}

std::string clean_key_path(std::string s) {
  auto strip = [&](auto pred) {
    size_t b = 0, e = s.size();
    while (b < e && pred(s[b])) ++b;
    while (e > b && pred(s[e - 1])) --e;
    s = s.substr(b, e - b);
  };
  strip([](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  });
  strip([](char c) { return c == '"'; });
  strip([](char c) { return c == '\''; });
  return s;
}

// Why the library's decoder refused a key text: it tells us nothing itself.
std::string decode_failure_reason(const std::string& text) {
  bool encrypted = text.find("ENCRYPTED") != std::string::npos;
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  if (auto b = text.find(kBegin); !encrypted && b != std::string::npos) {
    auto e = text.find(kEnd, b);
    std::string body;
    for (size_t i = b + kBegin.size(); i < std::min(e, text.size()); ++i)
      if (!std::isspace(static_cast<unsigned char>(text[i]))) body.push_back(text[i]);
    if (auto bin = core::base64_decode(body); bin && bin->size() > 15) {
      size_t pos = 15;
      try {
        encrypted = ppk::read_ssh_string(*bin, pos) != "none";
      } catch (const Error&) {
        // A cut header: the key is then named unreadable, which it is.
      }
    }
  }
  return encrypted ? "the key is encrypted and the passphrase is missing or wrong"
                   : "not a readable OpenSSH, PEM or PKCS#8 private key";
}

// The whole file, or Error with the system's reason.
std::string read_key_file(const std::string& path) {
  auto fail = [&](int err) {
    return Error::format("Cannot read the private key '{}': {}", path, std::strerror(err));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      std::fill(text.begin(), text.end(), '\0');
      throw fail(err);
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::fill(buf, buf + sizeof buf, '\0');
  return text;
}

std::string fingerprint(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return "unknown fingerprint";
  SshKey owned(key);
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK)
    return "unknown fingerprint";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  std::string out = text ? text : "unknown fingerprint";
  ssh_string_free_char(text);
  return out;
}

// Appends the server's key to our known_hosts, unless another session did
// so meanwhile. Atomic rewrite, so a crash never leaves half a line.
void record_host_key(ssh_session s, const records::SshConfig& ssh) {
  std::lock_guard lock(known_hosts_mutex());
  const auto state = ssh_session_is_known_server(s);
  if (state == SSH_KNOWN_HOSTS_OK) return;
  if (state != SSH_KNOWN_HOSTS_UNKNOWN && state != SSH_KNOWN_HOSTS_NOT_FOUND)
    throw Error::format("SSH: the host key of {}:{} does not match the known one", ssh.host,
                        ssh.port);
  char* entry = nullptr;
  if (ssh_session_export_known_hosts_entry(s, &entry) != SSH_OK)
    throw Error::format("SSH: cannot record the host key of {}:{} — {}", ssh.host, ssh.port,
                        ssh_get_error(s));
  std::string line = entry;
  ssh_string_free_char(entry);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const auto path = known_hosts_path();
  std::string content;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) content = core::read_file(path);
  if (!content.empty() && content.back() != '\n') content.push_back('\n');
  content += line;
  core::write_file_atomic(path, content, 0600);
  std::cerr << "[ssh] recorded the host key of " << ssh.host << ":" << ssh.port << " ("
            << fingerprint(s) << ") in " << path.string() << "\n";
}

void check_host_key(ssh_session s, const records::SshConfig& ssh) {
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      record_host_key(s, ssh);
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      throw Error::format(
          "SSH: the host key of {}:{} does not match the known one ({}) — the server may be "
          "impersonated; if its key was changed on purpose, remove its line from {}",
          ssh.host, ssh.port, fingerprint(s), known_hosts_path().string());
    default:
      throw Error::format("SSH: cannot check the host key of {}:{} — {}", ssh.host, ssh.port,
                          ssh_get_error(s));
  }
}

}  // namespace

std::filesystem::path known_hosts_path() { return core::app_data_dir() / "known_hosts"; }

SshKey load_ssh_private_key(const std::string& path, const std::optional<std::string>& passphrase) {
  const std::string cleaned = clean_key_path(path);
  std::string text = read_key_file(cleaned);
  std::optional<std::string> pass = passphrase;
  if (text.size() >= 20 && text.starts_with("PuTTY-User-Key-File-")) {
    try {
      std::string converted = ppk::parse_ppk_file(text, passphrase);
      std::fill(text.begin(), text.end(), '\0');
      text = std::move(converted);
    } catch (const Error& e) {
      throw Error::format("PPK conversion failed: {}", e.text());
    }
    pass.reset();
  }
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text.c_str(), pass ? pass->c_str() : nullptr,
                                               nullptr, nullptr, &key);
  SshKey owned(key);
  if (rc != SSH_OK || !key) {
    const std::string reason = decode_failure_reason(text);
    std::fill(text.begin(), text.end(), '\0');
    throw Error::format("SSH: invalid private key — {}", reason);
  }
  std::fill(text.begin(), text.end(), '\0');
  return owned;
}

SshSession open_ssh_session(const records::SshConfig& ssh) {
  SshSession session(ssh_new());
  if (!session) throw Error("SSH: cannot create a session");
  ssh_session s = session.get();
  const unsigned int port = ssh.port;
  const long timeout = kSshLoginTimeoutSeconds;
  const bool process_config = false;  // ~/.ssh/config must not reroute a profile
  const std::string known = known_hosts_path().string();
  // HOST first: it splits "user@host", and the profile's own user wins.
  ssh_options_set(s, SSH_OPTIONS_HOST, ssh.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, ssh.username.c_str());
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers);

  if (ssh_connect(s) != SSH_OK)
    throw Error::format("SSH: cannot connect to {}:{} — {}", ssh.host, ssh.port, ssh_get_error(s));
  check_host_key(s, ssh);

  int rc;
  if (ssh.auth_method == "key") {
    SshKey key = load_ssh_private_key(ssh.private_key_path.value_or(""), ssh.passphrase);
    rc = ssh_userauth_publickey(s, nullptr, key.get());
    if (rc == SSH_AUTH_ERROR)
      throw Error::format("SSH: key authentication error — {}", ssh_get_error(s));
  } else {
    rc = ssh_userauth_password(s, nullptr, ssh.password.value_or("").c_str());
    if (rc == SSH_AUTH_ERROR)
      throw Error::format("SSH: password authentication error — {}", ssh_get_error(s));
  }
  if (rc != SSH_AUTH_SUCCESS) throw Error(std::string(kRejected));

  return session;
}

}  // namespace quorsql::tunnels
