// The page's side of the program's IPC server, for the tests and benchmarks
// that drive the real server: its HTTP files and its WebSocket channel.
// Boost.Beast is compiled once, in ipc_client.cpp, rather than in every
// source that talks to the server. Calls throw std::exception on failure
// unless they say otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorsql::ipc_client {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of header `name` (case-insensitive), empty when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// One request on a connection of its own to 127.0.0.1:`port`, with the Host
// header `host` and, when not empty, Accept-Encoding `encoding`.
HttpReply http_request(std::uint16_t port, std::string_view method, const std::string& target,
                       const std::string& host, const std::string& encoding = "");

class Channel {
 public:
  // The channel as the page opens it: host and origin 127.0.0.1:`port`,
  // /ipc?token=`token`, text frames of any size.
  Channel(std::uint16_t port, const std::string& token);
  // The address the program prints (http://127.0.0.1:PORT/#token=HEX).
  explicit Channel(const std::string& address);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The status of an upgrade with these headers (101 when admitted; an empty
  // origin sends none); when admitted and `keep` is given, the open channel.
  static unsigned upgrade(std::uint16_t port, const std::string& host, const std::string& target,
                          const std::string& origin, std::unique_ptr<Channel>* keep = nullptr);

  // One whole text frame.
  void write(std::string_view frame);
  // A piece of a frame, the frame's end when `last`; false when the channel
  // failed (the program may close it on purpose), nothing thrown.
  bool write_part(std::string_view piece, bool last);
  // The next message.
  std::string read();
  // The next message into `out`; false when the channel failed or closed.
  bool try_read(std::string& out);
  // Drops the connection without a closing handshake, as a window that goes.
  void drop();

 private:
  struct Impl;
  Channel();
  // The upgrade's status; the channel is open when it is 101.
  unsigned open(std::uint16_t port, const std::string& host, const std::string& target,
                const std::string& origin);
  std::unique_ptr<Impl> impl_;
};

// Whether anything accepts a TCP connection at `address`:`port`.
bool accepts(const std::string& address, std::uint16_t port);

// A port of 127.0.0.1 held by a listening socket for as long as this lives.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  std::uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace quorsql::ipc_client
