// A look at a driver's socket without a round trip: true when nothing is
// waiting to be read and the peer has not hung up, so a connection used a
// moment ago can be handed out again without asking the server. False means
// "not sure" (bytes pending, end of stream, error, no socket): ask the server.
// Safe from any thread; does not read or change the socket.
#pragma once

namespace quorsql::engines {

bool socket_quiet(int fd);

}  // namespace quorsql::engines
