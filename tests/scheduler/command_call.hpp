// Calls one of the scheduler's commands the way the dispatcher does:
// arguments from a JSON object, the answer's JSON text or the error text.
#pragma once

#include <optional>
#include <string>

#include <boost/json.hpp>

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "core/error.hpp"
#include "scheduler/commands.hpp"

namespace quorsql::scheduler::testing {

struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " : "err ") << a.text;
}

inline Answer call(const std::string& name, const std::string& args_json) {
  static const command::CommandTable table = [] {
    command::CommandTable t;
    register_commands(t);
    return t;
  }();
  const std::optional<boost::json::value> payload = boost::json::parse(args_json);
  command::Args args(name, payload);
  try {
    return {true, table.find(name)->body(args)};
  } catch (const Error& e) {
    return {false, e.text()};
  }
}

}  // namespace quorsql::scheduler::testing
