// The table of IPC commands and the hand-over of one invocation to its
// handler. Modules add their commands through register_commands(CommandTable&);
// the table is filled once at start-up and only read afterwards, so lookups
// need no lock and may run on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace quorsql::app {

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
  // Called exactly once, from any thread.
  std::function<void(Answer)> respond;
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
  };

  // REQUIRES: `name` not yet added.
  void add(std::string_view name, Mode mode, Body body);
  // The command whose name equals `name` byte for byte, or nullptr.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// Hands `inv` to its command as the command's mode says. Answers false
// (and leaves `inv` unanswered) when no command has that name; the
// transport then answers "Command {} not found".
bool dispatch_command(const CommandTable& table, Invocation& inv);

}  // namespace quorsql::app
