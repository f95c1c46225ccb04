// The JSON frames of the window channel. A window sends
//   {"id": 7, "cmd": "list_tables", "args": {...}}
// and gets back {"id": 7, "ok": <value>} or {"id": 7, "err": "<text>"};
// events go out as {"event": "<name>", "payload": <value>}.
// Pure functions; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/text_table.hpp"

namespace quorsql::app::shell {

struct Request {
  // The caller's id as JSON text (a number or a string), echoed unchanged.
  std::string id_json;
  std::string cmd;
  // An object; {} when the frame had no "args".
  boost::json::value args;
  // Arguments read as tables instead of JSON (see TableArgs), each missing
  // from `args`.
  std::vector<std::pair<std::string, core::TextTable>> tables;
};

// Whether the argument `key` of command `cmd` is a list of rows of texts or
// nulls that its command takes as a core::TextTable. Such an argument is
// read straight into a table, never held as JSON, when the frame names its
// command before its arguments (as the page writes it); one of another
// shape stays JSON.
using TableArgs = std::function<bool(std::string_view cmd, std::string_view key)>;

// Reads one frame. Throws quorsql::Error with a short reason when the frame
// is not a request; `id_json` of `partial` is set when the id could be read,
// so the caller can still answer the fault to that id.
Request parse_request(std::string_view frame, std::string* partial_id = nullptr);
// The same for a frame that arrived in pieces. Each piece is let go of once
// parsed and the arguments are moved, never copied, out of the parsed JSON,
// so a large request is held once.
Request parse_request(std::vector<std::string> pieces, std::string* partial_id = nullptr,
                      const TableArgs& table_args = {});

// `value_json` must already be one JSON value.
std::string ok_frame(std::string_view id_json, std::string_view value_json);
std::string err_frame(std::string_view id_json, std::string_view text);
std::string event_frame(std::string_view name, std::string_view payload_json);

}  // namespace quorsql::app::shell
