// The table of IPC commands and the hand-over of one invocation to its
// handler. Modules add their commands through register_commands(CommandTable&);
// the table is filled once at start-up and only read afterwards, so lookups
// need no lock and may run on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "core/table_feed.hpp"
#include "core/window_session.hpp"

namespace quorsql::command {

// One answer: the JSON text of the value, or the error text.
struct Answer {
  bool ok = true;
  std::string text;
};

// One call from the user interface, delivered on the IPC thread.
struct Invocation {
  std::string name;
  // nullopt: the call carried a bytes payload instead of a JSON object.
  std::optional<boost::json::value> payload;
  // Arguments the transport read as tables (CommandTable::takes_table),
  // missing from `payload`. A feed may still be filling when the call
  // arrives (CommandTable::Command::streams_after).
  std::vector<std::pair<std::string, std::shared_ptr<core::TableFeed>>> tables;
  // Called exactly once, from any thread.
  std::function<void(Answer)> respond;
  // The window that sent the call; nullptr when it came from no window.
  std::shared_ptr<core::WindowSession> window;
};

enum class Mode {
  at_once,     // runs on the IPC thread before dispatch returns
  short_task,  // a small wrapper starts one task on the worker pool
  task,        // the whole invocation runs on the worker pool
};

class Args;  // argument reading by the dispatcher's rules: command/args.hpp

// A command body: reads its arguments and answers the JSON text of its
// value; throws quorsql::Error with the user's text on failure.
using Body = std::function<std::string(Args&)>;

class CommandTable {
 public:
  struct Command {
    std::string name;
    Mode mode;
    Body body;
    // Arguments that are lists of rows of texts or nulls, which the body
    // reads with Args::take_table or Args::take_feed; a transport may read
    // them as tables.
    std::vector<std::string> table_args;
    // The body's other arguments. When a frame brings every one of them
    // before a table argument, the transport may start the body as soon as
    // the table begins and hand its rows over through the feed as they are
    // read; none: the body starts once the whole frame is read.
    std::vector<std::string> streams_after;
  };

  // REQUIRES: `name` not yet added (a second add of a name throws
  // std::logic_error, so a clash between modules shows at start-up).
  void add(std::string_view name, Mode mode, Body body, std::vector<std::string> table_args = {},
           std::vector<std::string> streams_after = {});
  // Whether `key` is one of the table arguments of command `name`.
  bool takes_table(std::string_view name, std::string_view key) const;
  // The command whose name equals `name` byte for byte, or nullptr.
  const Command* find(std::string_view name) const;
  // Every registered name, sorted.
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, Command> commands_;
};

// Hands `inv` to its command as the command's mode says. Answers false
// (and leaves `inv` unanswered and untouched) when no command has that name;
// the transport then answers not_found_text(inv.name).
//
// On a match `inv` is moved from and answered exactly once through its
// `respond`: for Mode::at_once before this call returns, on this thread; for
// the two task modes later, from a thread of core::worker_pool(). The body's
// quorsql::Error text (or any other exception's text) is answered unchanged.
// REQUIRES: `table` outlives every task it started (the application's table
// lives for the whole process).
bool dispatch_command(const CommandTable& table, Invocation& inv);

// "Command {} not found" with the name as received.
std::string not_found_text(std::string_view name);

}  // namespace quorsql::command
