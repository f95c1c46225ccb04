// The loopback server behind every window: HTTP for the packed interface
// files (http_session.hpp) and one WebSocket per window for commands and
// events (window_channel.hpp: requests read by frame_reader.hpp, answers
// and events written by wire.hpp). It listens on 127.0.0.1 only and admits
// a request only as AccessPolicy says (access.hpp). This header is the
// server's face to the program.
//
// Threads: one IPC thread runs the server's io_context; every socket
// operation and every at-once command runs there. A request over 256 KiB is
// parsed on a worker of core::worker_pool() instead and comes back to be
// dispatched, so smaller requests sent after it may be answered first; its
// text is let go of as it is parsed. send_event and the
// respond callbacks of invocations may be called from any thread; they post
// to the IPC thread. Events reach every open window in the order of the
// send_event calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/access.hpp"
#include "app/shell/frame_reader.hpp"
#include "app/shell/server_options.hpp"
#include "command/command_table.hpp"

namespace boost::asio {
class io_context;
}

namespace quorsql::app::shell {

struct ServerCore;  // server_core.hpp

// The table arguments of `table`'s commands, and which arguments each
// streams after, as the server reads them. REQUIRES: `table` outlives the
// answer.
TableArgs table_args_of(const command::CommandTable& table);

class IpcServer {
 public:
  // Binds the listening socket. Throws quorsql::Error naming the address
  // when no port of the list can be bound.
  explicit IpcServer(ServerOptions options);
  // Stops the server if still running.
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  uint16_t port() const;
  const AccessPolicy& policy() const;
  boost::asio::io_context& io_context();

  // Starts the IPC thread. REQUIRES: called once.
  void start();
  // Closes the listener and every socket and joins the IPC thread.
  void stop();

  void send_event(std::string_view name, std::string_view payload_json);

  // page_address(port(), relative, token): the address a window or browser
  // opens; `relative` like "" or "?detached=<key>".
  std::string page_url(std::string_view relative = "") const;

 private:
  std::shared_ptr<ServerCore> core_;
};

// "http://127.0.0.1:<port>/<relative>#token=<token>", a leading "/" of
// `relative` dropped: the one form of a page's address on our own origin.
std::string page_address(uint16_t port, std::string_view relative, std::string_view token);

}  // namespace quorsql::app::shell
