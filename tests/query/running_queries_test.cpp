#include "query/running_queries.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace quorsql::query {
namespace {

records::Connection profile(records::DbType t) {
  records::Connection c;
  c.id = "p1";
  c.db_type = t;
  c.host = "127.0.0.1";
  return c;
}

template <typename T>
bool holds(const std::optional<RunBackend>& b) {
  return b && std::holds_alternative<T>(*b);
}

TEST(RunningQueries, GuardRegistersAndRemoves) {
  {
    auto guard = register_running_query("run-a", profile(records::DbType::mysql), "db");
    EXPECT_TRUE(holds<Pending>(running_backend("run-a")));
    set_running_backend("run-a", MySqlConnectionId{42});
    auto b = running_backend("run-a");
    ASSERT_TRUE(holds<MySqlConnectionId>(b));
    EXPECT_EQ(std::get<MySqlConnectionId>(*b).id, 42u);
  }
  EXPECT_FALSE(running_backend("run-a"));
  // Without a run id nothing is kept, and recording succeeds.
  { auto guard = register_running_query(std::nullopt, profile(records::DbType::mysql), "db"); }
  EXPECT_NO_THROW(set_running_backend(std::nullopt, PgBackendPid{1}));
  EXPECT_NO_THROW(set_running_backend("never-registered", PgBackendPid{1}));
  EXPECT_FALSE(running_backend("never-registered"));
}

TEST(RunningQueries, CancelBeforeSessionStopsTheRun) {
  auto guard = register_running_query("run-b", profile(records::DbType::postgres), "db");
  CancelPlan plan = plan_cancel("run-b");
  EXPECT_EQ(plan.action, CancelPlan::Action::nothing);
  EXPECT_TRUE(holds<CancelRequested>(running_backend("run-b")));
  EXPECT_EQ(plan_cancel("run-b").action, CancelPlan::Action::nothing);
  try {
    set_running_backend("run-b", PgBackendPid{7});
    FAIL() << "a cancelled run recorded its session";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "Query cancelled by user");
  }
  EXPECT_TRUE(holds<CancelRequested>(running_backend("run-b")));
}

// The answering thread may wake only after the reader is done, whichever
// came first: its answer must follow the order of the two, not the time it
// woke (a reader that saw the stop ends with the stop's own failure).
TEST(RunningQueries, RunStopSaysWhichCameFirst) {
  struct Case {
    const char* order;  // r: request, f: finish, in the order they happen
    bool stop_first;
  };
  for (const Case c : {Case{"rf", true}, Case{"fr", false}, Case{"r", true}, Case{"f", false}}) {
    SCOPED_TRACE(c.order);
    RunStop stop;
    std::optional<bool> taken;
    for (const char* o = c.order; *o; ++o) {
      if (*o == 'r') stop.request("stopped");
      if (*o == 'f') taken = stop.finish();
    }
    EXPECT_EQ(stop.wait(), c.stop_first);
    // The reader puts its answer away itself exactly when nobody takes it.
    if (taken) {
      EXPECT_EQ(*taken, !c.stop_first);
    }
    if (c.stop_first) {
      EXPECT_EQ(stop.why(), "stopped");
    }
  }
}

TEST(RunningQueries, CancelPlansByEngineAndState) {
  for (auto t : {records::DbType::sqlite, records::DbType::mssql}) {
    // Runs stopped in this process: before their stop is recorded a cancel
    // is remembered; once recorded, the plan calls it, and clearing the
    // session forgets it.
    auto guard = register_running_query("run-c", profile(t), "db");
    EXPECT_EQ(plan_cancel("run-c").action, CancelPlan::Action::nothing);
    EXPECT_TRUE(holds<CancelRequested>(running_backend("run-c")));
    auto again = register_running_query("run-c", profile(t), "db");
    int stops = 0;
    set_running_backend("run-c", LocalStop{[&] { ++stops; }});
    CancelPlan plan = plan_cancel("run-c");
    ASSERT_EQ(plan.action, CancelPlan::Action::stop_local);
    plan.stop();
    plan.in_flight.reset();
    EXPECT_EQ(stops, 1);
    clear_running_backend("run-c");
    EXPECT_TRUE(holds<Pending>(running_backend("run-c")));
  }
  EXPECT_EQ(plan_cancel("unknown-run").action, CancelPlan::Action::nothing);
  {
    auto guard = register_running_query("run-d", profile(records::DbType::mariadb), "shop");
    set_running_backend("run-d", MySqlConnectionId{99});
    CancelPlan plan = plan_cancel("run-d");
    EXPECT_EQ(plan.action, CancelPlan::Action::kill_mysql);
    EXPECT_EQ(plan.mysql_id, 99u);
    EXPECT_EQ(plan.database, "shop");
    EXPECT_EQ(plan.conn.id, "p1");
    // The session stays recorded: a second cancel kills again.
    EXPECT_TRUE(holds<MySqlConnectionId>(running_backend("run-d")));
  }
  {
    auto guard = register_running_query("run-e", profile(records::DbType::postgres), "db");
    set_running_backend("run-e", PgBackendPid{1234});
    CancelPlan plan = plan_cancel("run-e");
    EXPECT_EQ(plan.action, CancelPlan::Action::cancel_pg);
    EXPECT_EQ(plan.pg_pid, 1234);
  }
}

TEST(RunningQueries, ClearWaitsForKillsInFlight) {
  auto guard = register_running_query("run-f", profile(records::DbType::mysql), "db");
  set_running_backend("run-f", MySqlConnectionId{5});
  CancelPlan plan = plan_cancel("run-f");
  ASSERT_EQ(plan.action, CancelPlan::Action::kill_mysql);
  std::atomic<bool> cleared{false};
  std::thread run([&] {
    clear_running_backend("run-f");
    cleared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The connection must not go back to its pool while the kill is on its way.
  EXPECT_FALSE(cleared);
  plan.in_flight.reset();
  run.join();
  EXPECT_TRUE(cleared);
  // Once cleared, a late cancel finds no session to kill.
  EXPECT_EQ(plan_cancel("run-f").action, CancelPlan::Action::nothing);
}

TEST(RunningQueries, SameRunIdSharesOneEntry) {
  auto first = register_running_query("run-g", profile(records::DbType::mysql), "a");
  {
    auto second = register_running_query("run-g", profile(records::DbType::mysql), "b");
    set_running_backend("run-g", MySqlConnectionId{1});
  }
  // Whichever run ends first removes the entry.
  EXPECT_FALSE(running_backend("run-g"));
}

}  // namespace
}  // namespace quorsql::query
