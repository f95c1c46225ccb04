// What the loopback server (ipc_server.hpp) is started with: its ports, its
// launch token, the interface's files, and what runs the requests. Plain
// data, set before the server starts and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/shell/assets.hpp"
#include "app/shell/frame_reader.hpp"
#include "command/command_table.hpp"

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

}  // namespace quorsql::app::shell
