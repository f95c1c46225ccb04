// Reading the request frames of the window channel. A window sends
//   {"id": 7, "cmd": "list_tables", "args": {...}}
// (the answers and events it gets back are written by wire.hpp). A frame is
// read as JSON, except that an argument a command takes as a table is read
// straight into one, and may be handed to its command while its rows are
// still arriving.
//
// A RequestReader keeps the state of one frame and is used by one thread at
// a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/table_feed.hpp"

namespace quorsql::app::shell {

struct Request {
  // The caller's id as JSON text (a number or a string), echoed unchanged.
  std::string id_json;
  std::string cmd;
  // An object; {} when the frame had no "args".
  boost::json::value args;
  // Arguments read as tables instead of JSON (see TableArgs), each missing
  // from `args`; a streamed one is still filling.
  std::vector<std::pair<std::string, std::shared_ptr<core::TableFeed>>> tables;
};

// How the argument `key` of command `cmd` is read.
struct TableArg {
  // A list of rows of texts or nulls that the command takes as a table.
  // Such an argument is read straight into a table, never held as JSON,
  // when the frame names its command before its arguments (as the page
  // writes it); one of another shape stays JSON.
  bool table = false;
  // The command's other arguments. When the frame brings each of them (and
  // the request's id and command) before the table, the request is handed
  // over as soon as the table begins and its rows follow through the feed
  // in blocks as they are read (see RequestReader).
  std::vector<std::string> streams_after;
};
using TableArgs = std::function<TableArg(std::string_view cmd, std::string_view key)>;

// Reads one request from the pieces of its frame as they arrive, each let
// go of once read. A table argument that streams (TableArg::streams_after)
// hands the request over early, through `early`, when the table begins; its
// rows then go to the table's feed as they are read, and the frame must end
// with the table, closing the arguments and the request. A fault found
// after the hand-over (the rows' shape, text after the table, invalid JSON,
// a frame cut off) fails the feed with its text instead of being thrown.
// One thread at a time.
// What the text of a frame is known to be before it is read.
enum class FrameText {
  // Anything: a byte that is no part of well-formed UTF-8 makes the frame
  // no request.
  unchecked,
  // Well-formed UTF-8 already (a WebSocket text frame, which the socket
  // refuses otherwise), so the reading does not check it again.
  utf8,
};

class RequestReader {
 public:
  // `frame_bytes` is a guess of the frame's size, for the tables' room.
  // `early` is called at most once, on the thread calling read().
  RequestReader(TableArgs table_args, std::size_t frame_bytes,
                std::function<void(Request)> early = {}, FrameText text = FrameText::unchecked);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads the next piece, which the caller may reuse afterwards. Throws
  // quorsql::Error ("request is not valid JSON") when the text so far is no
  // request; never after the hand-over. One nested more than 32 levels deep
  // says so, with `partial_id` set to the request's id when that came first.
  // After the hand-over it may wait while the command is behind on the rows.
  void read(std::string_view piece, std::string* partial_id = nullptr);
  // After the last piece: the request, or none when it was handed over.
  // Throws as read(), and quorsql::Error with a short reason when the frame
  // is no request (`partial_id` then set to its id when that could be read,
  // so the caller can still answer the fault to that id).
  std::optional<Request> finish(std::string* partial_id = nullptr);
  // The frame ends without its last piece: a handed-over table fails with
  // `text`.
  void abandon(const std::string& text);
  bool handed_over() const;
  // The request's id as JSON text once it was read; empty before.
  const std::string& id_json() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace quorsql::app::shell
