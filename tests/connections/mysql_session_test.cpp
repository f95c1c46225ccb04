// The one MySQL-family session answers the same on the pool and through the
// HTTP tunnel, on the real MariaDB test server and the generated endpoint.
#include "connections/mysql_session.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "connections/connect_options.hpp"
#include "support/server_profiles.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::connections {
namespace {

struct Road {
  const char* name;
  records::Connection (*profile)();
};

records::Connection direct() { return test::mysql_profile("session-direct"); }
records::Connection tunnel() { return testenv::tunnel_profile(); }

class MysqlSessionRoads : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    QUORSQL_REQUIRE_SERVER(tunnel);
    conn_ = GetParam().profile();
    db_ = testenv::mysql_server().database;
    // One table per test: the tests of a road run at the same time.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    table_ = "`session_" + name + "`";
    MysqlSession s(conn_, db_);
    s.execute("DROP TABLE IF EXISTS " + table_);
    s.execute("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, v VARCHAR(40))");
  }
  void TearDown() override {
    if (!conn_.host.empty()) MysqlSession(conn_, db_).execute("DROP TABLE IF EXISTS " + table_);
  }
  records::Connection conn_;
  std::string db_, table_;
};

TEST_P(MysqlSessionRoads, RowsExecuteAndBatchAnswerAlike) {
  MysqlSession s(conn_, db_);
  EXPECT_EQ(s.over_tunnel(), std::string(GetParam().name) == "tunnel");
  // Values that would change the statement if they were pasted in.
  const MysqlParams hostile = {"1", "it's a \\ ? `x` \"y\""};
  EXPECT_EQ(s.execute("INSERT INTO " + table_ + " VALUES (?, ?)", hostile), 1u);
  EXPECT_EQ(s.execute("INSERT INTO " + table_ + " VALUES (2, NULL), (3, 'c')"), 2u);

  MysqlResult r = s.rows("SELECT id, v FROM " + table_ + " WHERE id <= ? ORDER BY id", {"2"});
  ASSERT_EQ(r.rows.columns, (std::vector<std::string>{"id", "v"}));
  ASSERT_EQ(r.rows.rows.size(), 2u);
  EXPECT_EQ(r.rows.rows[0][1], hostile[1]);
  EXPECT_FALSE(r.rows.rows[1][1].has_value());
  EXPECT_FALSE(r.truncated);

  // One server session: a variable set by the first statement is seen by
  // the second, and the batch stops at the first failure.
  MysqlBatchReply reply = s.batch({"SET @quor_x = 41", "SELECT @quor_x + 1",
                                   "SELECT * FROM no_such_table_here", "SELECT 1"});
  ASSERT_EQ(reply.results.size(), 3u);
  EXPECT_EQ(std::get<MysqlResult>(reply.results[1]).rows.rows.at(0).at(0), "42");
  const Error& failure = std::get<Error>(reply.results[2]);
  EXPECT_NE(std::string_view(failure.text()).find("no_such_table_here"), std::string::npos)
      << failure.text();
  EXPECT_THROW(s.batch_checked({"SELECT 1", "SELECT * FROM no_such_table_here"}), Error);
  EXPECT_EQ(s.batch_checked({"UPDATE " + table_ + " SET v = 'z' WHERE id > 1"}).at(0).affected,
            2u);

  // The session settings of the pool hold on both roads.
  MysqlResult mode = s.rows("SELECT 'a' || 'b', @@time_zone");
  EXPECT_EQ(mode.rows.rows.at(0).at(0), "ab");
  EXPECT_EQ(mode.rows.rows.at(0).at(1), "+00:00");
}

// A transaction keeps all of its statements or none, on either road; a
// streamed read hands on every row; a text of several statements runs on
// the pool and is refused by the tunnel before anything is sent.
TEST_P(MysqlSessionRoads, TransactionStreamAndScriptAnswerAlike) {
  const bool tunnel = std::string(GetParam().name) == "tunnel";
  MysqlSession s(conn_, db_);
  const std::vector<MysqlResult> done = s.transaction(
      {"INSERT INTO " + table_ + " VALUES (1, 'a'), (2, 'b')",
       "UPDATE " + table_ + " SET v = 'B' WHERE id = 2"});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].affected, 2u);
  EXPECT_EQ(done[1].affected, 1u);
  EXPECT_THROW(s.transaction({"INSERT INTO " + table_ + " VALUES (3, 'c')",
                              "INSERT INTO " + table_ + " VALUES (1, 'again')"}),
               Error);
  std::vector<std::string> seen;
  s.stream("SELECT id, v FROM " + table_ + " ORDER BY id",
           [&](const std::vector<std::string>& columns, engines::TextRow&& row) {
             EXPECT_EQ(columns, (std::vector<std::string>{"id", "v"}));
             seen.push_back(engines::text_at(row, 0) + "=" + engines::text_at(row, 1));
           });
  // The failed transaction left no row 3 behind.
  EXPECT_EQ(seen, (std::vector<std::string>{"1=a", "2=B"}));

  // More statements than one request carries: the tunnel refuses the
  // transaction whole, the pool runs it.
  std::vector<std::string> many(999, "DO 0");
  many.push_back("INSERT INTO " + table_ + " VALUES (9, 'many')");
  if (tunnel)
    EXPECT_THROW(s.transaction(many), Error);
  else
    EXPECT_EQ(s.transaction(many).size(), 1000u);
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM " + table_ + " WHERE id = 9").rows.rows.at(0).at(0),
            tunnel ? "0" : "1");
  s.execute("DELETE FROM " + table_ + " WHERE id = 9");

  const std::string script = "UPDATE " + table_ + " SET v = 'x'; UPDATE " + table_ +
                             " SET v = 'y' WHERE id = 1";
  if (tunnel) {
    try {
      s.execute_script(script);
      ADD_FAILURE() << "the tunnel ran a text of several statements";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), kHttpTunnelRefused);
    }
    EXPECT_EQ(s.rows("SELECT COUNT(*) FROM " + table_ + " WHERE v = 'x'").rows.rows.at(0).at(0),
              "0");
  } else {
    s.execute_script(script);
    EXPECT_EQ(s.rows("SELECT GROUP_CONCAT(v ORDER BY id) FROM " + table_).rows.rows.at(0).at(0),
              "y,x");
    // The session went back to one statement per call.
    EXPECT_THROW(s.execute("SELECT 1; SELECT 2"), Error);
  }
}

TEST_P(MysqlSessionRoads, DedicatedSessionRunsItsInitFirst) {
  MysqlSession s = MysqlSession::dedicated(conn_, db_, {"SET @quor_init = 'ready'"});
  EXPECT_EQ(s.rows("SELECT @quor_init").rows.rows.at(0).at(0), "ready");
  s.execute("SET @quor_other = 1");
  EXPECT_EQ(s.rows("SELECT @quor_init").rows.rows.at(0).at(0), "ready");
}

INSTANTIATE_TEST_SUITE_P(Roads, MysqlSessionRoads,
                         ::testing::Values(Road{"direct", &direct}, Road{"tunnel", &tunnel}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MysqlSession, InterruptStopsTheRunningStatementOnThePool) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlSession s(direct(), testenv::mysql_server().database);
  auto sleeping = std::async(std::launch::async, [&] { return s.rows("SELECT SLEEP(20)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.interrupt());
  // An interrupted SLEEP() answers 1, or the server reports the interruption.
  try {
    EXPECT_EQ(sleeping.get().rows.rows.at(0).at(0), "1");
  } catch (const Error& e) {
    EXPECT_NE(std::string_view(e.text()).find("1317"), std::string_view::npos) << e.text();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  QUORSQL_REQUIRE_SERVER(tunnel);
  EXPECT_FALSE(MysqlSession(tunnel(), testenv::mysql_server().database).interrupt());
}

}  // namespace
}  // namespace quorsql::connections
