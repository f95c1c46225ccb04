// Calls one of the scheduler's commands the way the dispatcher does:
// arguments from a JSON object, the answer's JSON text or the error text.
#pragma once

#include <string>

#include "scheduler/commands.hpp"
#include "support/command_call.hpp"

namespace quorsql::scheduler::testing {

using Answer = test::CommandAnswer;

inline Answer call(const std::string& name, const std::string& args_json) {
  return test::answer_command(test::commands_of<register_commands>(), name, args_json);
}

}  // namespace quorsql::scheduler::testing
