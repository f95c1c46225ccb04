// Calling commands in tests, the two ways the program does: a command's
// body run on arguments read as the dispatcher reads them (call_command,
// answer_command), or the whole dispatch with its threads and its one
// answer (run_command). Header only: a test binary links the modules whose
// commands it calls. Callable from any test thread.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "core/error.hpp"

namespace quorsql::test {

// The table of the commands `Register` adds, built on first use.
template <void (*Register)(command::CommandTable&)>
const command::CommandTable& commands_of() {
  static const command::CommandTable table = [] {
    command::CommandTable t;
    Register(t);
    return t;
  }();
  return table;
}

// The command of that name; throws Error("no command NAME") when the table
// has none.
inline const command::CommandTable::Command& find_command(const command::CommandTable& table,
                                                          const std::string& name) {
  const command::CommandTable::Command* cmd = table.find(name);
  if (cmd == nullptr) throw Error("no command " + name);
  return *cmd;
}

// The body of `name` run on `args_json` (a JSON text): its answer's JSON
// text. Throws the body's Error, or find_command's.
inline std::string call_command(const command::CommandTable& table, const std::string& name,
                                const std::string& args_json) {
  const command::CommandTable::Command& cmd = find_command(table, name);
  const std::optional<boost::json::value> payload = boost::json::parse(args_json);
  command::Args args(name, payload);
  return cmd.body(args);
}

// An answer as the dispatcher sends it: the JSON text, or the error text.
struct CommandAnswer {
  bool ok = false;
  std::string text;
  bool operator==(const CommandAnswer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CommandAnswer& a) {
  return os << (a.ok ? "ok " : "err ") << a.text;
}

// call_command with the body's Error caught: {false, its text}.
inline CommandAnswer answer_command(const command::CommandTable& table, const std::string& name,
                                    const std::string& args_json) {
  try {
    return {true, call_command(table, name, args_json)};
  } catch (const Error& e) {
    return {false, e.text()};
  }
}

struct Outcome {
  bool dispatched = false;
  command::Answer answer;
  std::thread::id answered_on;
  bool answered_before_return = false;
  int answers = 0;
};

// `args_json` is the JSON text of the payload; nullopt sends a bytes payload.
inline Outcome run_command(const command::CommandTable& table, const std::string& name,
                           const std::optional<std::string>& args_json) {
  struct Shared {
    std::promise<void> done;
    Outcome out;
    std::atomic<bool> returned{false};
  };
  auto shared = std::make_shared<Shared>();
  command::Invocation inv;
  inv.name = name;
  if (args_json) inv.payload = boost::json::parse(*args_json);
  inv.respond = [shared](command::Answer a) {
    shared->out.answers++;
    shared->out.answer = std::move(a);
    shared->out.answered_on = std::this_thread::get_id();
    shared->out.answered_before_return = !shared->returned.load();
    shared->done.set_value();
  };
  bool taken = command::dispatch_command(table, inv);
  shared->returned = true;
  if (!taken) {
    Outcome o;
    o.dispatched = false;
    return o;
  }
  auto fut = shared->done.get_future();
  if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "command " << name << " was never answered";
    return Outcome{true, {false, "<no answer>"}, {}, false, 0};
  }
  Outcome o = shared->out;
  o.dispatched = true;
  return o;
}

// The answer's JSON value; fails the test when the command answered an error.
inline boost::json::value ok_value(const Outcome& o) {
  EXPECT_TRUE(o.dispatched);
  EXPECT_TRUE(o.answer.ok) << o.answer.text;
  if (!o.answer.ok) return nullptr;
  return boost::json::parse(o.answer.text);
}

}  // namespace quorsql::test
