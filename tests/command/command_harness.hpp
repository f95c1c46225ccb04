// Runs commands through the real dispatcher and waits for their one answer.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/command_table.hpp"

namespace quorsql::test {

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
