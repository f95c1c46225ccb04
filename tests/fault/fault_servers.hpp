// The fault suite's own servers: their settings come from the env file of
// the instance in $QUORSQL_TEST_FAULT_DIR (the tunnel's cases:
// $QUORSQL_TEST_FAULT_TUNNEL_DIR), put into this process's
// environment before any test reads the testenv accessors, and a test takes
// a server away and back with scripts/testenv's fault action. A case holds
// the lock of each server it uses (tests/fault/CMakeLists.txt), so a case on
// MariaDB and one on PostgreSQL may run at once.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/build_paths.hpp"
#include "support/testenv.hpp"

namespace quorsql::fault {

// The variable naming this case's instance. The HTTP tunnel's cases
// (QUORSQL_TEST_FAULT_SERVERS=tunnel, set by tests/fault/CMakeLists.txt) take
// a second instance's MariaDB away, so that they need not wait for the other
// MariaDB cases to give the first one back.
inline const char* fault_dir_variable() {
  const char* servers = std::getenv("QUORSQL_TEST_FAULT_SERVERS");
  return servers && std::string(servers) == "tunnel" ? "QUORSQL_TEST_FAULT_TUNNEL_DIR"
                                                     : "QUORSQL_TEST_FAULT_DIR";
}

inline const char* fault_dir() {
  const char* d = std::getenv(fault_dir_variable());
  return d && *d ? d : nullptr;
}

// Puts the fault instance's QUORSQL_TEST_* settings in the environment.
inline bool load_fault_env() {
  const char* dir = fault_dir();
  return dir && testenv::load_env_file(std::string(dir) + "/env");
}

// The fault instance's settings, put in the environment once.
inline bool fault_env_loaded() {
  static const bool loaded = load_fault_env();
  return loaded;
}

// The servers this process took away and has not started again.
inline std::set<std::string>& servers_away() {
  static std::set<std::string> away;
  return away;
}

// Runs scripts/testenv's fault action: server "mariadb" or "postgres", how
// "kill", "shutdown" or "start". True when it succeeded.
inline bool server_fault(const std::string& server, const std::string& how) {
  if (how != "start") servers_away().insert(server);
  // A test may have pointed TMPDIR at a folder of its own that goes with
  // it; a server started from here must not keep its temporary files there.
  const std::string cmd = std::string("env -u TMPDIR '") + QUORSQL_TESTENV_SCRIPT + "' fault '" +
                          fault_dir() + "' " + server + " " + how + " >/dev/null 2>&1";
  const bool done = std::system(cmd.c_str()) == 0;
  if (done && how == "start") servers_away().erase(server);
  return done;
}

// Takes `server` away half way as `how` says: "kill", "shutdown" (clean),
// or "restart" (a clean shutdown and a start straight after). True when it
// succeeded.
inline bool take_away(const std::string& server, const std::string& how) {
  if (how == "restart") return server_fault(server, "shutdown") && server_fault(server, "start");
  return server_fault(server, how);
}

// The ways a server goes away half way, for tables of cases.
inline constexpr const char* kServerFaults[] = {"kill", "shutdown", "restart"};

// How a run cut off half way ended: its own account of what it did, or the
// error it ended with, whose text is then the account.
struct Answer {
  std::string text;
  std::optional<Error> error;
};

// Brings a run half way (it waits at a lock, a sleep, a block of rows): ""
// once it is there, else what did not happen.
using Halfway = std::function<std::string()>;

// The frame of a case that cuts a run off half way: `run` goes on a thread
// of its own and is brought to `halfway`; `cut` then cuts it off (true when
// it could) and `then` gives the run what it is owed after the cut; the run
// has a minute to end. `server`, when one is named, is started again before
// the answer is collected. A step that fails is a test failure, and there is
// no answer.
inline std::optional<Answer> answer_after(const std::string& server,
                                          const std::function<bool()>& cut,
                                          std::function<std::string()> run, const Halfway& halfway,
                                          const std::function<void()>& then = {}) {
  auto running = std::async(std::launch::async, std::move(run));
  const auto collect = [&] {
    Answer a;
    try {
      a.text = running.get();
    } catch (const Error& e) {
      a.text = e.text();
      a.error = e;
    }
    return a;
  };
  if (const std::string missed = halfway(); !missed.empty()) {
    if (running.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      ADD_FAILURE() << missed << ": the run ended first, answering " << collect().text;
    else
      ADD_FAILURE() << missed;
    return std::nullopt;
  }
  if (!cut()) {
    ADD_FAILURE() << "the run could not be cut off";
    return std::nullopt;
  }
  if (then) then();
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end";
    return std::nullopt;
  }
  const Answer a = collect();
  if (!server.empty() && !server_fault(server, "start")) {
    ADD_FAILURE() << server << " did not start again";
    return std::nullopt;
  }
  return a;
}

// The same with `server` taken away half way as `how` says (one of
// kServerFaults).
inline std::optional<Answer> answer_after(const std::string& server, const std::string& how,
                                          std::function<std::string()> run, const Halfway& halfway,
                                          const std::function<void()>& then = {}) {
  return answer_after(
      server, [&] { return take_away(server, how); }, std::move(run), halfway, then);
}

// The fixture of a table of fault cases: a case that failed half way
// leaves no server down for the next one. It starts only what it took
// away: the other server may be down on purpose in a case running beside it.
template <typename Case>
class FaultCases : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    if (!fault_dir()) return;
    const std::set<std::string> away = servers_away();
    for (const std::string& server : away) EXPECT_TRUE(server_fault(server, "start"));
  }
};

}  // namespace quorsql::fault

// At the top of every fault test, before any testenv accessor: the fault
// instance must be there (under CI=true its absence fails the test), and
// its settings are loaded.
#define QUORSQL_REQUIRE_FAULT_SERVERS()                                                  \
  do {                                                                                   \
    if (!::quorsql::fault::fault_dir()) {                                                \
      if (::quorsql::testenv::in_ci())                                                   \
        FAIL() << ::quorsql::fault::fault_dir_variable() << " is not set";               \
      GTEST_SKIP() << ::quorsql::fault::fault_dir_variable()                             \
                   << " is not set (scripts/test sets it)";                              \
    }                                                                                    \
    ASSERT_TRUE(::quorsql::fault::fault_env_loaded()) << "no env file in the fault dir"; \
  } while (false)
