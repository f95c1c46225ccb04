/*
 * Keeps the commands by name and runs one invocation against them. dispatch_command finds the
 * command, takes the invocation over and runs the body on the calling thread or on the worker
 * pool. run_body turns the outcome, exceptions included, into an Answer, and answer passes it to
 * respond. Commands are handed out as pointers into the map, so the table must stay in place while
 * tasks run.
 */
#include "command/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <fmt/core.h>

#include "command/args.hpp"
#include "core/error.hpp"
#include "core/program_stop.hpp"
#include "core/worker_pool.hpp"

namespace quorsql::command {

void CommandTable::add(std::string_view name, Mode mode, Body body,
                       std::vector<std::string> table_args,
                       std::vector<std::string> streams_after) {
  std::string key(name);
  if (commands_.count(key) != 0)
    throw std::logic_error(fmt::format("command {} registered twice", name));
  commands_.emplace(
      key, Command{key, mode, std::move(body), std::move(table_args), std::move(streams_after)});
}

bool CommandTable::takes_table(std::string_view name, std::string_view key) const {
  const Command* cmd = find(name);
  if (cmd == nullptr) return false;
  for (const auto& k : cmd->table_args)
    if (k == key) return true;
  return false;
}

const CommandTable::Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  // The pointer survives later additions, since an unordered_map keeps its elements in place when
  // it rehashes.
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, cmd] : commands_) out.push_back(name);
  // The map has no order of its own, so the sort makes the list stable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

namespace {

// The invocation is not const: a body may take its large arguments out.
Answer run_body(const CommandTable::Command& cmd, Invocation& inv) {
  // Args is built inside the try, and a refused argument thrown by the body ends up as a failed
  // Answer like any other error.
  try {
    Args args(cmd.name, inv.payload, &inv.tables);
    args.set_window(inv.window);
    return Answer{true, cmd.body(args)};
  } catch (const std::exception& e) {
    return Answer{false, e.what()};
  } catch (...) {
    return Answer{false, fmt::format("command {} failed with an unknown error", cmd.name)};
  }
}

void answer(Invocation& inv, Answer a) {
  try {
    // A failure to deliver is only logged; a second respond could break the rule of one answer per
    // call.
    inv.respond(std::move(a));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[dispatch] answer of %s not delivered: %s\n", inv.name.c_str(), e.what());
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, Invocation& inv) {
  const CommandTable::Command* cmd = table.find(inv.name);
  if (cmd == nullptr) return false;
  // Moved only after the name was found, so on false the caller still has the name for
  // not_found_text.
  Invocation mine = std::move(inv);
  if (cmd->mode == Mode::at_once) {
    answer(mine, run_body(*cmd, mine));
    return true;
  }
  // Both task modes run on the pool; the arguments are read there too, so a
  // slow reader never holds the IPC thread.
  auto shared = std::make_shared<Invocation>(std::move(mine));
  try {
    core::worker_pool().post([cmd, shared] {
      // The program's end waits for the answer of work it stopped.
      const core::AnswerHold hold;
      answer(*shared, run_body(*cmd, *shared));
    });
  } catch (const std::exception& e) {
    // The command was found, so the result stays true and the caller does not answer a second
    // time.
    answer(*shared, Answer{false, fmt::format("cannot start command {}: {}", cmd->name, e.what())});
  }
  return true;
}

}  // namespace quorsql::command
