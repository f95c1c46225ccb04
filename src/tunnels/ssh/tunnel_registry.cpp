/*
 * Hands out the loopback ports of running SSH tunnels, reusing one when account, jump host, target
 * and credentials match. ensure_ssh_tunnel opens sealed secrets, builds the key, probes the port
 * filed under it, and otherwise calls start_ssh_tunnel and files the new port. The readable part
 * of the key comes from ssh_tunnel_key; the suffix is an HMAC over length-prefixed credential
 * fields, keyed with bytes drawn once per process.
 */
#include "tunnels/ssh/tunnel_registry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <map>
#include <mutex>

#include <fmt/core.h>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "records/sealed_secret.hpp"
#include "tunnels/ssh/ssh_tunnel.hpp"

namespace quorsql::tunnels {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, uint16_t> ports;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Drawn on the first call and then kept, since another key would change the registry keys and no
// running tunnel would be found again. If RAND_bytes fails, the exception leaves the static
// uninitialised and the next call tries again.
const std::array<unsigned char, 32>& digest_key() {
  static const std::array<unsigned char, 32> key = [] {
    std::array<unsigned char, 32> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1)
      throw Error("Cannot get random bytes for the SSH tunnel registry");
    return k;
  }();
  return key;
}

// Writes a presence flag, the byte length and a colon before the bytes, so adjoining fields cannot
// run together: "ab" then "c" gives 12:ab11:c, "a" then "bc" gives 11:a12:bc. An absent field
// gives 00: and a present but empty one 10:.
void add_field(std::string& out, const std::optional<std::string>& v) {
  out.push_back(v ? '1' : '0');
  const std::string& s = v ? *v : std::string();
  out.append(std::to_string(s.size())).push_back(':');
  out.append(s);
}

// A plain connect to 127.0.0.1:port, closed at once.
bool loopback_port_accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string ssh_tunnel_key(const records::SshConfig& ssh, const std::string& target_host,
                           uint16_t target_port) {
  return fmt::format("{}@{}:{}->{}:{}", ssh.username, ssh.host, ssh.port, target_host, target_port);
}

std::string ssh_tunnel_registry_key(const records::SshConfig& ssh, const std::string& target_host,
                                    uint16_t target_port) {
  std::string material;
  add_field(material, ssh.auth_method);
  add_field(material, ssh.password);
  add_field(material, ssh.private_key_path);
  add_field(material, ssh.passphrase);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const auto& key = digest_key();
  const bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                       reinterpret_cast<const unsigned char*>(material.data()), material.size(),
                       mac, &len) != nullptr;
  OPENSSL_cleanse(material.data(), material.size());
  if (!ok) throw Error("Cannot compute the SSH tunnel key");
  // The first 16 of the 32 bytes of the SHA-256 MAC go into the key.
  return ssh_tunnel_key(ssh, target_host, target_port) + "#" +
         core::hex_encode(std::string_view(reinterpret_cast<char*>(mac), 16));
}

uint16_t ensure_ssh_tunnel(const records::SshConfig& given, const std::string& target_host,
                           uint16_t target_port) {
  // Secrets still sealed (a keyring locked at load) are opened now, so the
  // tunnel is filed under the credentials it logs in with.
  const records::SshConfig ssh = records::clear_ssh_secrets(given);
  const std::string key = ssh_tunnel_registry_key(ssh, target_host, target_port);
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    auto it = r.ports.find(key);
    if (it != r.ports.end() && loopback_port_accepts(it->second)) return it->second;
  }
  const uint16_t port = start_ssh_tunnel(ssh, target_host, target_port);
  std::lock_guard lock(r.mu);
  // Assigned, not emplaced: the port of a dead tunnel under this key must be overwritten.
  r.ports[key] = port;
  return port;
}

}  // namespace quorsql::tunnels
