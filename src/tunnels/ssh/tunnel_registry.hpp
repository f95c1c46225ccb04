// The process-wide registry of SSH tunnels that the database pools share:
// one running tunnel per SSH account, jump host, target and credentials.
// Created empty on first use; entries are replaced, never removed, and
// tunnels are never stopped.
//
// Thread safety: ensure_ssh_tunnel may be called from any thread. One mutex
// guards the map; it is held for a lookup with its loopback probe and for
// an insert, never while a tunnel starts, so a slow jump host does not hold
// up other profiles. Two callers missing the same key at once may each
// start a tunnel; the later one stays registered.
#pragma once

#include <cstdint>
#include <string>

#include "records/connection.hpp"

namespace quorsql::tunnels {

// "{ssh user}@{ssh host}:{ssh port}->{target host}:{target port}"
std::string ssh_tunnel_key(const records::SshConfig& ssh, const std::string& target_host,
                           uint16_t target_port);

// The registry key: "{user}@{ssh host}:{ssh port}->{target host}:{target
// port}" followed by "#" and a keyed digest of the authentication method,
// password, key path and passphrase, so profiles with other credentials
// never ride on a tunnel that logged in with someone else's. The digest key
// is random per process: the text reveals nothing about the secrets.
std::string ssh_tunnel_registry_key(const records::SshConfig& ssh, const std::string& target_host,
                                    uint16_t target_port);

// The local port (on 127.0.0.1) of a running tunnel to target_host and
// target_port through `ssh`: the registered one while it still accepts
// connections, else a newly started one, which replaces the entry. Refuses
// an SSH password or passphrase still in its undecrypted "enc:v1:" form
// before any network traffic. Throws Error with the user's text; a failed
// start leaves the registry as it was.
uint16_t ensure_ssh_tunnel(const records::SshConfig& ssh, const std::string& target_host,
                           uint16_t target_port);

}  // namespace quorsql::tunnels
