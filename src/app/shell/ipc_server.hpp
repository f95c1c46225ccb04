// The loopback server behind every window: HTTP for the packed interface
// files and one WebSocket per window for commands and events (requests
// read by frame_reader.hpp, answers and events written by wire.hpp). It
// listens on 127.0.0.1 only and admits a request only as AccessPolicy says
// (access.hpp).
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
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "app/shell/access.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/frame_reader.hpp"
#include "command/command_table.hpp"

namespace boost::asio {
class io_context;
}

namespace quorsql::app::shell {

// Hands an invocation to its command; false when no command has that name.
using Dispatch = std::function<bool(command::Invocation&)>;
// A command that the shell answers itself ("plugin:opener|open_url"): runs
// on the IPC thread, reads its arguments through Args like every command
// (named by the part after the last "|", "open_url"), answers the JSON text
// of its value, throws quorsql::Error with the user's text.
using PluginCommand = std::function<std::string(command::Args& args)>;

struct ServerOptions {
  // Tried in order; 0 asks the system for a free port.
  std::vector<uint16_t> ports = {0};
  std::string token;
  // Page origins besides our own that may open the channel (dev server).
  std::vector<std::string> extra_origins;
  std::span<const Asset> assets;
  Dispatch dispatch;
  // Command arguments read straight into tables (frame_reader.hpp).
  TableArgs table_args;
  std::map<std::string, PluginCommand, std::less<>> plugins;
  // A request read whole before it runs is refused, with an answer to its
  // id, past this many bytes; one whose rows stream to their command (an
  // import's) may be of any size.
  std::size_t max_request_bytes = 256u << 20;
};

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

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// "http://127.0.0.1:<port>/<relative>#token=<token>", a leading "/" of
// `relative` dropped: the one form of a page's address on our own origin.
std::string page_address(uint16_t port, std::string_view relative, std::string_view token);

}  // namespace quorsql::app::shell
