// Opening and logging in SSH sessions to a jump host for a profile's
// SshConfig, with libssh. The server's host key is checked against the
// program's own known_hosts file in app data: an unknown host is recorded
// on first use (with a "[ssh]" line on standard error), a changed key is
// refused.
//
// Thread safety: every function may be called from any thread; each
// session belongs to the thread that opened it. Recording a new host key is
// serialised by one process-wide mutex.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/connection.hpp"

namespace quorsql::tunnels {

struct SshSessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SshSession = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionFree>;

struct SshKeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

// How long connecting, the key exchange and the login may take, in seconds,
// so a jump host that never answers cannot hold a pool forever.
inline constexpr long kSshLoginTimeoutSeconds = 15;
// Keepalive of forwarding sessions: a probe after this many seconds without
// a word from the server; the session is dropped after kKeepaliveLimit
// unanswered probes.
inline constexpr int kKeepaliveIntervalSeconds = 30;
inline constexpr int kKeepaliveLimit = 3;

// The known_hosts file the sessions check: app data / "known_hosts".
std::filesystem::path known_hosts_path();

// Reads the private key named by `path` (surrounding blanks, then double,
// then single quotes removed). A PuTTY key file is converted first; any
// other text goes to the library's decoder with `passphrase`. Throws Error:
// "Cannot read the private key '{}': {}", "PPK conversion failed: {}" or
// "SSH: invalid private key — {}".
SshKey load_ssh_private_key(const std::string& path, const std::optional<std::string>& passphrase);

// Connects to ssh.host:ssh.port, checks the host key and logs in as
// ssh.username by key (auth_method exactly "key") or password, each step
// within kSshLoginTimeoutSeconds. Answers the logged-in session; throws
// Error with the user's text otherwise.
SshSession open_ssh_session(const records::SshConfig& ssh);

}  // namespace quorsql::tunnels
