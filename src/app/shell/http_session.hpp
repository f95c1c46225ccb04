// The HTTP side of the loopback server, one session per connection: every
// request must name our own host (access.hpp); the interface's packed files
// are served to GET and HEAD with the safety headers; an upgrade to /ipc
// from our own origin, with this launch's token and a readable window
// label, becomes that window's channel (window_channel.hpp).
//
// Threads: the IPC thread only.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace quorsql::app::shell {

struct ServerCore;  // server_core.hpp

// Serves the connection `socket` until it closes or is upgraded.
void serve_http(ServerCore& server, boost::asio::ip::tcp::socket socket);

}  // namespace quorsql::app::shell
