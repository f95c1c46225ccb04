// SSH tunnels: a loopback listener whose every accepted connection is
// carried to a database server over its own SSH session and direct-tcpip
// channel. A tunnel runs on its own detached thread until its listener
// fails or the process ends; each forwarded connection has a thread of its
// own and a private copy of the settings, so tunnels share nothing mutable.
//
// Thread safety: start_ssh_tunnel may be called from any thread, any
// number of times at once.
#pragma once

#include <cstdint>
#include <string>

#include "records/connection.hpp"

namespace quorsql::tunnels {

// Checks the jump host and the login with one session (closed again), then
// listens on 127.0.0.1 with a port of the system's choosing and forwards
// every connection accepted there to remote_host:remote_port as seen from
// the jump host. Answers the local port. Refuses an SSH password or
// passphrase that is still an undecrypted "enc:v1:" value before any
// network traffic. Throws Error with the user's text; no listener is left
// open after a failure.
uint16_t start_ssh_tunnel(records::SshConfig ssh, const std::string& remote_host,
                          uint16_t remote_port);

}  // namespace quorsql::tunnels
